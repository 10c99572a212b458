// The client's two mail options kept in step with the server over a synced store, with the
// client's version 14.0 in the classes root: which side wins on a first pass and on later ones,
// the values in both directions, a server of major version 7, values of the wrong type, unknown
// values, the switch that turns the pass off, and the restart box (scripted) when an option
// changed.
#include <string>

#include "Account/CPrefsSync.h"
#include "AccountSyncFixture.h"
#include "ClassesValue.h"
#include "Locale/KorvexLocale.h"

namespace Korvex::Test::AccountSync {
namespace {

using Sync::CPrefsSync;

constexpr wchar_t kMailKey[] = L"Software\\Microsoft\\Office\\14.0\\Outlook\\Options\\Mail";
constexpr wchar_t kPrefsKey[] = L"Software\\Microsoft\\Office\\14.0\\Outlook\\Preferences";
constexpr wchar_t kLastValues[] = L"Software\\Korvex\\PrefsSyncLastValues";
constexpr wchar_t kOfficeKey[] = L"Software\\Microsoft\\Office\\14.0";

class OutlookPrefsSync : public AccountSyncTest {
protected:
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kOfficeKey);
        m_version = std::make_unique<ClassesValue>(L"Outlook.Application\\CurVer", L"", L"Outlook.Application.14");
        AccountSyncTest::SetUp();
        Account(R"("removePrefs": ["korvexPrefMailSendReadReceipts", "korvexPrefMailRequestReadReceipts"])");
    }
    void TearDown() override
    {
        EXPECT_TRUE(CPrefsSync::WaitForRestartPrompt(10000));
        AccountSyncTest::TearDown();
        m_version.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, kOfficeKey);
    }

    // One pass, as the sync run makes it; prompted: whether the restart box is expected.
    void Pass(bool prompted)
    {
        if (prompted) {
            m_ui->ExpectMessageBox(L"The synchronization has updated one or more Outlook preferences", IDOK);
        }
        const size_t before = m_ui->Requests().size();
        CPrefsSync prefs(m_context);
        prefs.SyncPrefs();
        ASSERT_TRUE(CPrefsSync::WaitForRestartPrompt(10000));
        const std::vector<Util::UiRequest> shown = m_ui->Requests();
        ASSERT_EQ(before + (prompted ? 1 : 0), shown.size());
        if (prompted) {
            EXPECT_EQ(std::wstring(Util::GetLocalizedString(L"MBOX_CAPTION_PREFS_UPDATED")), shown.back().caption);
            EXPECT_EQ(30000u, shown.back().timeoutMs);
            EXPECT_EQ(static_cast<UINT>(MB_ICONINFORMATION), shown.back().type);
        }
    }
    static std::optional<DWORD> Dword(const wchar_t *key, const wchar_t *name)
    {
        DWORD value = 0;
        DWORD size = sizeof(value);
        DWORD type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, &value, &size) != ERROR_SUCCESS ||
            type != REG_DWORD) {
            return std::nullopt;
        }
        return value;
    }
    void ServerHas(const char *name, const char *value)
    {
        Account(std::string("\"prefs\": {\"") + name + "\": \"" + value + "\"}");
        Sync::PrefsSyncManager::GetInstance()->ForceResync(m_context);
    }
    std::string ServerValue(const char *name) { return ServerPrefValues()[name].asString(); }
    // The bodies of this process's preference writes since the case began.
    std::string Written()
    {
        std::string all;
        for (const Json::Value &record : Calls("ModifyPrefsRequest")) {
            all += record["body"].asString();
        }
        return all;
    }

    std::unique_ptr<ClassesValue> m_version;
};

TEST_F(OutlookPrefsSync, AFirstPassWithTheClientsValueSendsItAndRecordsItWithoutPullingIt)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kMailKey, L"Receipt Response", 1);
    ServerHas("korvexPrefMailSendReadReceipts", "always");
    ASSERT_NO_FATAL_FAILURE(Pass(false));
    EXPECT_EQ("never", ServerValue("korvexPrefMailSendReadReceipts"));
    EXPECT_EQ(std::optional<DWORD>(1), Dword(kLastValues, L"Receipt Response"));
    EXPECT_EQ(std::optional<DWORD>(1), Dword(kMailKey, L"Receipt Response"));
    // The other option was pulled; the server has none of it, so the client's stays unset.
    EXPECT_EQ(std::nullopt, Dword(kPrefsKey, L"ReadReceipt"));
    EXPECT_EQ(std::nullopt, Dword(kLastValues, L"ReadReceipt"));
}

TEST_F(OutlookPrefsSync, AFirstPassWithoutTheClientsValueTakesTheServersAndPrompts)
{
    ServerHas("korvexPrefMailSendReadReceipts", "prompt");
    ASSERT_NO_FATAL_FAILURE(Pass(true));
    EXPECT_EQ(std::optional<DWORD>(2), Dword(kMailKey, L"Receipt Response"));
    EXPECT_EQ(std::optional<DWORD>(2), Dword(kLastValues, L"Receipt Response"));
    EXPECT_EQ(std::string::npos, Written().find("korvexPrefMailSendReadReceipts"));
}

TEST_F(OutlookPrefsSync, LaterPassesPullWhileTheClientKeepsTheLastValueAndPushItsChanges)
{
    struct Case {
        const char *what;
        DWORD client;        // the client's value before the pass
        const char *server;  // the server's text before the pass
        DWORD expected;      // the client's value after it
        const char *sent;    // the server's text after it
        bool prompted;
    } cases[] = {
        {"the server changed", 1, "always", 0, "always", true},
        {"the server agrees", 0, "always", 0, "always", false},
        {"an unknown server value", 0, "sometimes", 0, "sometimes", false},
        {"the client changed", 2, "always", 2, "prompt", false},
    };
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kMailKey, L"Receipt Response", 1);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLastValues, L"Receipt Response", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kMailKey, L"Receipt Response", c.client);
        ServerHas("korvexPrefMailSendReadReceipts", c.server);
        ASSERT_NO_FATAL_FAILURE(Pass(c.prompted));
        EXPECT_EQ(std::optional<DWORD>(c.expected), Dword(kMailKey, L"Receipt Response"));
        EXPECT_EQ(std::optional<DWORD>(c.expected), Dword(kLastValues, L"Receipt Response"));
        EXPECT_EQ(c.sent, ServerValue("korvexPrefMailSendReadReceipts"));
    }
}

TEST_F(OutlookPrefsSync, ValuesTheOtherSideDoesNotKnowChangeNothingThere)
{
    // A changed client value without a server text sends nothing for it but is recorded.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kMailKey, L"Receipt Response", 3);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLastValues, L"Receipt Response", 1);
    ServerHas("korvexPrefMailSendReadReceipts", "always");
    ASSERT_NO_FATAL_FAILURE(Pass(false));
    EXPECT_EQ(std::optional<DWORD>(3), Dword(kLastValues, L"Receipt Response"));
    EXPECT_EQ("always", ServerValue("korvexPrefMailSendReadReceipts"));
    EXPECT_EQ(std::string::npos, Written().find("korvexPrefMailSendReadReceipts"));
    // A value of another type is no value of the client's: the server's comes in.
    RegDeleteTreeW(HKEY_CURRENT_USER, kLastValues);
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kMailKey, L"Receipt Response", L"1");
    ServerHas("korvexPrefMailSendReadReceipts", "never");
    ASSERT_NO_FATAL_FAILURE(Pass(true));
    EXPECT_EQ(std::optional<DWORD>(1), Dword(kMailKey, L"Receipt Response"));
}

TEST_F(OutlookPrefsSync, TheReadReceiptRequestTravelsBothWaysOnAServerOfMajorVersion8)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kPrefsKey, L"ReadReceipt", 1);
    ASSERT_NO_FATAL_FAILURE(Pass(false));
    EXPECT_EQ("TRUE", ServerValue("korvexPrefMailRequestReadReceipts"));
    EXPECT_EQ(std::optional<DWORD>(1), Dword(kLastValues, L"ReadReceipt"));
    ServerHas("korvexPrefMailRequestReadReceipts", "FALSE");
    ASSERT_NO_FATAL_FAILURE(Pass(true));
    EXPECT_EQ(std::optional<DWORD>(0), Dword(kPrefsKey, L"ReadReceipt"));
}

TEST_F(OutlookPrefsSync, WithTheSwitchOffNothingIsReadOrWritten)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PrefSyncEnabled", 0);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kMailKey, L"Receipt Response", 1);
    ASSERT_NO_FATAL_FAILURE(Pass(false));
    EXPECT_FALSE(RegistrySandbox::KeyExists(HKEY_CURRENT_USER, kLastValues));
    EXPECT_EQ(0u, CallCount("ModifyPrefsRequest"));
    EXPECT_EQ(0u, CallCount("GetPrefsRequest"));
}

// The account's server reports major version 7 at the sign-in.
class OutlookPrefsSyncOldServer : public OutlookPrefsSync {
protected:
    void BeforeSignIn() override { Account(R"("version": "7.2.0_GA_2669")"); }
};

TEST_F(OutlookPrefsSyncOldServer, TheReadReceiptRequestIsNeitherSentNorRead)
{
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kPrefsKey, L"ReadReceipt", 1);
    ServerHas("korvexPrefMailRequestReadReceipts", "FALSE");
    ASSERT_NO_FATAL_FAILURE(Pass(false));
    EXPECT_EQ(std::string::npos, Written().find("korvexPrefMailRequestReadReceipts"));
    EXPECT_EQ(std::optional<DWORD>(1), Dword(kPrefsKey, L"ReadReceipt"));
    EXPECT_EQ(std::nullopt, Dword(kLastValues, L"ReadReceipt"));
    EXPECT_EQ(1u, Logged(Util::LogBits::General,
                         L"Omitting pref 'Preferences\\ReadReceipt' from pref sync because unsupported by this KXS version"));
}

}  // namespace
}  // namespace Korvex::Test::AccountSync
