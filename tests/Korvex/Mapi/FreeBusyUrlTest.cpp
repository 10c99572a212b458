// Outlook's free/busy URL after a sign-in: the server's service from a week ago over the months
// Outlook publishes, with the token where the client version needs it and never in the log; and
// the local rules setting.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <string>

#include "LogCapture.h"
#include "Mapi/FreeBusyUrl.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"

namespace Korvex::Test::FreeBusyUrlTest {

const wchar_t kToken[] = L"0_9f8e7d6c5b4a";

std::wstring OutlookKey(const wchar_t *version, const wchar_t *below)
{
    return std::wstring(L"Software\\Microsoft\\Office\\") + version + L"\\Outlook\\" + below;
}

class FreeBusyUrl : public testing::Test {
protected:
    // Outlook's keys go as they came: none of them is there before a test.
    void TearDown() override
    {
        for (const wchar_t *version : {L"14.0", L"15.0", L"16.0"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, OutlookKey(version, L"Options\\Calendar\\Internet Free/Busy").c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, OutlookKey(version, L"Options\\Calendar").c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, OutlookKey(version, L"Options").c_str());
            RegDeleteTreeW(HKEY_CURRENT_USER, OutlookKey(version, L"Preferences").c_str());
        }
        ProfileSandbox::Clean();
    }

    // Outlook of that major version, publishing months (none: the value is not there).
    void Outlook(int major, int months = -1)
    {
        ProfileSandbox::SetClientVersion((L"Outlook.Application." + std::to_wstring(major)).c_str());
        m_version = std::to_wstring(major) + L".0";
        if (months >= 0) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, OutlookKey(m_version.c_str(), L"Preferences"),
                                      L"FBPublishRange", static_cast<DWORD>(months));
        }
    }

    // The "Read URL" Outlook reads; empty when none is written.
    std::wstring ReadUrl() const
    {
        wchar_t text[1024] = {};
        DWORD size = sizeof(text) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CURRENT_USER, OutlookKey(m_version.c_str(), L"Options\\Calendar\\Internet Free/Busy").c_str(),
                         L"Read URL", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
            return {};
        }
        return text;
    }

    // The number after the parameter ("s=" or "e=") without its "000".
    static __time64_t Seconds(const std::wstring &url, const wchar_t *parameter)
    {
        const size_t at = url.find(parameter);
        if (at == std::wstring::npos) {
            return -1;
        }
        const size_t end = url.find(L'&', at);
        std::wstring digits = url.substr(at + 2, end == std::wstring::npos ? std::wstring::npos : end - at - 2);
        if (digits.size() < 4 || digits.compare(digits.size() - 3, 3, L"000") != 0) {
            return -1;
        }
        return std::stoll(digits.substr(0, digits.size() - 3));
    }

    // The start taken as local time plus the months, as local calendar time.
    static __time64_t MonthsLater(__time64_t start, int months)
    {
        std::tm when = *_localtime64(&start);
        when.tm_mon += months;
        when.tm_isdst = -1;
        return _mktime64(&when);
    }

    std::wstring m_version;
};

TEST_F(FreeBusyUrl, Outlook2010GetsTheServersUrlWithTheToken)
{
    Outlook(14, 3);
    const __time64_t before = _time64(nullptr);
    LogCapture log;
    Mapi::FixFBUrl(8080, FALSE, L"mail.example.test", kToken);
    const __time64_t after = _time64(nullptr);
    const std::wstring url = ReadUrl();
    const __time64_t start = Seconds(url, L"s=");
    ASSERT_LE(before - 604800, start) << url;
    ASSERT_GE(after - 604800, start) << url;
    const __time64_t end = MonthsLater(start, 3);
    EXPECT_EQ(L"http://mail.example.test:8080/service/pubcal/freebusy.ifb?acct=%name%@%server%&s=" +
                  std::to_wstring(start) + L"000&e=" + std::to_wstring(end) + L"000&kauthtoken=" + kToken,
              url);
    size_t urlLines = 0;
    for (const Util::LogLine &line : log.Lines()) {
        EXPECT_EQ(std::wstring::npos, line.text.find(kToken)) << line.text;
        urlLines += line.text.find(L"Setting free busy url to: http://mail.example.test:8080/") != std::wstring::npos;
    }
    EXPECT_EQ(1u, urlLines);
}

TEST_F(FreeBusyUrl, Outlook2013AndLaterGetTheTokenOnlyWhenAsked)
{
    Outlook(16);
    Mapi::FixFBUrl(443, TRUE, L"mail.example.test", kToken);
    std::wstring url = ReadUrl();
    EXPECT_EQ(0u, url.find(L"https://mail.example.test/service/pubcal/freebusy.ifb?acct=%name%@%server%&s=")) << url;
    EXPECT_EQ(std::wstring::npos, url.find(L"kauthtoken")) << url;
    EXPECT_EQ(MonthsLater(Seconds(url, L"s="), 2), Seconds(url, L"e=")) << "two months without a range";

    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"IncludeAuthInOL2013FBURL", 1);
    LogCapture log;
    Mapi::FixFBUrl(443, TRUE, L"mail.example.test", kToken);
    url = ReadUrl();
    EXPECT_NE(std::wstring::npos, url.find(std::wstring(L"&kauthtoken=") + kToken)) << url;
    EXPECT_EQ(0u, log.Count(Util::LogBits::General, kToken));
}

TEST_F(FreeBusyUrl, ThePortIsLeftOutOnlyWhereTheSchemeImpliesIt)
{
    Outlook(16);
    struct Case {
        int port;
        BOOL secure;
        const wchar_t *start;
    } cases[] = {
        {80, FALSE, L"http://fb.example.test/service/"},
        {443, TRUE, L"https://fb.example.test/service/"},
        {443, FALSE, L"http://fb.example.test:443/service/"},
        {80, TRUE, L"https://fb.example.test:80/service/"},
        {7070, TRUE, L"https://fb.example.test:7070/service/"},
    };
    for (const Case &c : cases) {
        Mapi::FixFBUrl(c.port, c.secure, L"fb.example.test", kToken);
        EXPECT_EQ(0u, ReadUrl().find(c.start)) << ReadUrl();
    }
}

TEST_F(FreeBusyUrl, TheRangeIsTwoToTwelveMonths)
{
    struct Case {
        int stored, months;
    } cases[] = {{0, 2}, {1, 1}, {12, 12}, {14, 12}};
    for (const Case &c : cases) {
        Outlook(16, c.stored);
        Mapi::FixFBUrl(80, FALSE, L"fb.example.test", kToken);
        const std::wstring url = ReadUrl();
        EXPECT_EQ(MonthsLater(Seconds(url, L"s="), c.months), Seconds(url, L"e=")) << c.stored;
    }
}

TEST_F(FreeBusyUrl, ALongUrlWithoutTheTokenIsCutTo255Characters)
{
    Outlook(16);
    const std::wstring server(300, L's');
    Mapi::FixFBUrl(80, FALSE, server.c_str(), kToken);
    EXPECT_EQ(255u, ReadUrl().size());
    EXPECT_EQ(0u, ReadUrl().find(L"http://sss"));
    // With the token nothing is cut: the buffer follows the lengths.
    Outlook(14);
    Mapi::FixFBUrl(80, FALSE, server.c_str(), kToken);
    const std::wstring url = ReadUrl();
    EXPECT_EQ(url.size() - wcslen(kToken), url.rfind(kToken));
}

TEST_F(FreeBusyUrl, NothingIsWrittenWhenBypassedOrWithoutTokenOrServer)
{
    Outlook(14);
    struct Case {
        const char *name;
        const wchar_t *server, *token;
        DWORD bypass;
        const wchar_t *error;
    } cases[] = {
        {"bypassed", L"fb.example.test", kToken, 1, nullptr},
        {"no token", L"fb.example.test", nullptr, 0, L"exiting early, no auth token."},
        {"empty token", L"fb.example.test", L"", 0, L"exiting early, no auth token."},
        {"no server", nullptr, kToken, 0, L"exiting early, no server name."},
        {"empty server", L"", kToken, 0, L"exiting early, no server name."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"BypassFBConfig", c.bypass);
        LogCapture log;
        Mapi::FixFBUrl(80, FALSE, c.server, c.token);
        EXPECT_EQ(L"", ReadUrl());
        EXPECT_EQ(c.error ? 1u : 0u, log.Count(Util::LogBits::Error, c.error ? c.error : L""));
    }
}

TEST(LocalRules, TheBitsOfTheSettingTakeEffectOnReload)
{
    RegistrySandbox::Clean();
    Mapi::RULES_FIRE_ON rules = Mapi::GetLocalRulesSettings(TRUE);
    EXPECT_FALSE(rules.bDelegateItems);
    EXPECT_FALSE(rules.bReadItems);
    struct Case {
        DWORD value;
        BOOL delegates, read;
    } cases[] = {{3, TRUE, TRUE}, {1, TRUE, FALSE}, {2, FALSE, TRUE}, {4, FALSE, FALSE}};
    for (const Case &c : cases) {
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"LocalRulesControl", c.value);
        rules = Mapi::GetLocalRulesSettings(TRUE);
        EXPECT_EQ(c.delegates, rules.bDelegateItems) << c.value;
        EXPECT_EQ(c.read, rules.bReadItems) << c.value;
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"LocalRulesControl", 0);
        const Mapi::RULES_FIRE_ON stale = Mapi::GetLocalRulesSettings(FALSE);  // until the next reload
        EXPECT_EQ(rules.bDelegateItems, stale.bDelegateItems);
        EXPECT_EQ(rules.bReadItems, stale.bReadItems);
    }
    RegistrySandbox::Clean();
    Mapi::GetLocalRulesSettings(TRUE);
}

}  // namespace Korvex::Test::FreeBusyUrlTest
