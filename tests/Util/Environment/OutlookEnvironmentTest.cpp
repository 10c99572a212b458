// What the libraries read about Outlook (version, language, calendar and send/receive options, main
// window), the settings that go with it, the brand names, and the calls into the store provider.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/OutlookRegistry.h"
#include "HostProcess.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Test::OutlookRegistry;
using Korvex::Test::RegistrySandbox;
using namespace Korvex::Util;

using Korvex::Test::kProductKey;

TEST(OutlookEnvironment, VersionComesFromOutlooksRegistration)
{
    struct Case {
        const wchar_t *curVer;
        unsigned major;
        unsigned minor;
    };
    const Case cases[] = {
        {L"Outlook.Application.16", 16, 0},
        {L"outlook.application.15.2", 15, 2},
        {L"Something.Else", 11, 0},
        {nullptr, 11, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.curVer ? c.curVer : L"(missing)"));
        OutlookRegistry registry(c.curVer);
        unsigned char major = 0;
        unsigned char minor = 0;
        GetOutlookVersion(major, minor);
        EXPECT_EQ(c.major, major);
        EXPECT_EQ(c.minor, minor);
    }
}

TEST(OutlookEnvironment, LanguageFollowsSettingThenOutlookThenUserDefault)
{
    const DWORD userDefault = GetUserDefaultUILanguage();
    struct Case {
        const char *what;
        DWORD setting;                    // KVXLanguage, 0 for none
        std::optional<DWORD> lastUi;      // Outlook's LastUILanguage as a DWORD
        const wchar_t *lastUiText;        // ... or as a text
        bool outlookKey;
        int honour;
        DWORD expected;
        const wchar_t *errorFragment;
    };
    const Case cases[] = {
        {"setting honoured", 1031, 1036, nullptr, true, 1, 1031, nullptr},
        {"setting not honoured", 1031, 1036, nullptr, true, 0, 1036, nullptr},
        {"Outlook's language", 0, 1040, nullptr, true, 1, 1040, nullptr},
        {"Outlook's language not a DWORD", 0, std::nullopt, L"1040", true, 1, userDefault, nullptr},
        {"Outlook key without the value", 0, std::nullopt, nullptr, true, 1, userDefault, nullptr},
        {"no Outlook key", 0, std::nullopt, nullptr, false, 1, userDefault, L"Cant get Outlook's Current user UILanguage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        OutlookRegistry registry(L"Outlook.Application.16");
        if (c.setting) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"KVXLanguage", c.setting);
        }
        if (c.outlookKey) {
            registry.CreateKey(L"");
        }
        if (c.lastUi) {
            registry.SetDword(L"", L"LastUILanguage", *c.lastUi);
        }
        if (c.lastUiText) {
            registry.SetString(L"", L"LastUILanguage", c.lastUiText);
        }
        LogCapture capture;
        EXPECT_EQ(c.expected, GetOutlookLanguage(c.honour));
        EXPECT_EQ(c.errorFragment ? 1u : 0u, capture.Errors());
        if (c.errorFragment) {
            EXPECT_EQ(1u, capture.Count(LogBits::Error, c.errorFragment));
        }
    }
}

TEST(OutlookEnvironment, LanguageKeyFollowsTheRegisteredVersion)
{
    OutlookRegistry registry(L"Outlook.Application.15", L"15.0");
    registry.SetDword(L"", L"LastUILanguage", 1049);
    EXPECT_EQ(1049u, GetOutlookLanguage(1));
}

TEST(OutlookEnvironment, FirstDayOfWeekIsOutlooksCalendarOption)
{
    {
        OutlookRegistry registry(L"Outlook.Application.16");
        LogCapture capture;
        EXPECT_EQ(0u, GetFirstDayOfWeek());
        EXPECT_EQ(1u, capture.Count(LogBits::Error, L"Can't get Outlook's first day of week setting"));
    }
    {
        OutlookRegistry registry(L"Outlook.Application.16");
        registry.SetDword(L"\\Options\\Calendar", L"FirstDOW", 2);
        LogCapture capture;
        EXPECT_EQ(2u, GetFirstDayOfWeek());
        EXPECT_EQ(1u, capture.Count(LogBits::Detailed, L"Outlook's first day of week = 2 "));
    }
    {
        OutlookRegistry registry(L"Outlook.Application.16");
        registry.SetString(L"\\Options\\Calendar", L"FirstDOW", L"2");
        EXPECT_EQ(0u, GetFirstDayOfWeek());
    }
}

TEST(OutlookEnvironment, SettingsReadersUseTheCatalogueDefaults)
{
    LogCapture capture;
    EXPECT_EQ(0u, GetKVXLanguage());
    EXPECT_EQ(5u, GetPreSyncDelaySecsForRemoteChange());
    EXPECT_EQ(5u, GetPreSyncDelaySecsForLocalChange());
    EXPECT_EQ(1u, capture.Count(LogBits::General, L"PreSyncDelaySecsAfterRemoteChange: 5"));
    EXPECT_EQ(1u, capture.Count(LogBits::General, L"PreSyncDelaySecsAfterLocalChange: 5"));

    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"KVXLanguage", 1031);
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"PreSyncDelaySecsAfterRemoteChange", 30);
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"PreSyncDelaySecsAfterLocalChange", 2);
    EXPECT_EQ(1031u, GetKVXLanguage());
    EXPECT_EQ(30u, GetPreSyncDelaySecsForRemoteChange());
    EXPECT_EQ(2u, GetPreSyncDelaySecsForLocalChange());
}

// Outside Outlook: the scheduled send/receive switch is never read, the client window is the
// foreground window.
TEST(OutlookEnvironment, OutsideOutlook)
{
    OutlookRegistry registry(L"Outlook.Application.16");
    registry.SetDword(L"\\Options\\General", L"AutoSyncDisable", 1);
    EXPECT_EQ(0, IsOLScheduledSendRcvDisabled());
    EXPECT_EQ(GetForegroundWindow(), FindClientWindow());
}

// Run as OUTLOOK.EXE over cases of (registered version, Office version, AutoSyncDisable or "-"):
// a line per case with the switch and whether the general options key exists afterwards, then
// whether Outlook's main window is found by its class.
KVX_CHILD_ROLE(outlook_environment)
{
    std::vector<std::wstring> lines;
    for (size_t i = 1; i + 2 < args.size(); i += 3) {
        OutlookRegistry registry(args[i].c_str(), args[i + 1].c_str());
        if (args[i + 2] != L"-") {
            registry.SetDword(L"\\Options\\General", L"AutoSyncDisable", static_cast<DWORD>(std::stoul(args[i + 2])));
        }
        const int disabled = IsOLScheduledSendRcvDisabled();  // before the key is looked at
        lines.push_back(std::to_wstring(disabled) +
                        (registry.KeyExists(L"\\Options\\General") ? L" key" : L" no key"));
    }
    lines.push_back(FindClientWindow() == nullptr ? L"no window" : L"window");
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"rctrl_renwnd32";
    RegisterClassW(&windowClass);
    HWND main = CreateWindowExW(0, L"rctrl_renwnd32", L"Inbox - Outlook", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
    lines.push_back(main != nullptr && FindClientWindow() == main ? L"found" : L"not found");
    DestroyWindow(main);
    Korvex::Test::WriteLines(args.at(0), lines);
    return 0;
}

TEST(OutlookEnvironment, InOutlook)
{
    Korvex::Test::TempDir dir;
    const std::wstring host = (dir / L"OUTLOOK.EXE").wstring();
    ASSERT_TRUE(CopyFileW(Korvex::Test::SelfPath().c_str(), host.c_str(), FALSE));
    const std::wstring results = (dir / L"results.txt").wstring();
    Korvex::Test::ProcessResult result = Korvex::Test::RunProgram(
        host, {L"--child=outlook_environment", results,
               L"Outlook.Application.16", L"16.0", L"1",    // switched off
               L"Outlook.Application.16", L"16.0", L"0",    // switched on
               L"Outlook.Application.16", L"16.0", L"-",    // no value: the key is made
               L"Outlook.Application.11", L"11.0", L"1"});  // Outlook 2003 has no switch
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(0u, result.exitCode);
    const std::vector<std::wstring> expected{L"1 key", L"0 key", L"0 key", L"0 key", L"no window", L"found"};
    EXPECT_EQ(expected, Korvex::Test::ReadLines(results));
}

// The brands are decided once per process: each case runs in a process of its own.
KVX_CHILD_ROLE(brands)
{
    wchar_t brand[cchBrand] = {};
    wchar_t server[cchBrand] = {};
    LogCapture capture;
    int custom = GetBrand(brand);
    int serverCustom = GetKXSBrand(server);
    std::vector<std::wstring> lines{brand, std::to_wstring(custom), server, std::to_wstring(serverCustom),
                                    std::to_wstring(GetBrand(nullptr))};
    for (const LogLine &line : capture.Lines()) {
        lines.push_back(line.text);
    }
    Korvex::Test::WriteLines(args.at(0), lines);
    return 0;
}

TEST(OutlookEnvironment, BrandsComeFromTheSettings)
{
    const std::wstring thirty(30, L'x');
    const std::wstring thirtyOne(31, L'y');
    struct Case {
        const char *what;
        const wchar_t *product;  // CustomKorvexName, or null
        const wchar_t *server;   // CustomKXSName, or null
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"defaults", nullptr, nullptr, {L"Korvex", L"0", L"KXS", L"0", L"0"}},
        {"custom names", L"Acme", L"Acme Server",
         {L"Acme", L"1", L"Acme Server", L"1", L"1", L"CustomKorvexName = Acme", L"CustomKXSName = Acme Server"}},
        {"the default text, and 31 characters, are no custom names", L"Korvex", thirtyOne.c_str(),
         {L"Korvex", L"0", L"KXS", L"0", L"0"}},
        {"30 characters fit; an empty name is none", thirty.c_str(), L"",
         {thirty, L"1", L"KXS", L"0", L"1", L"CustomKorvexName = " + thirty}},
    };
    Korvex::Test::TempDir dir;
    const std::wstring results = (dir / L"brands.txt").wstring();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegistrySandbox::Clean();
        if (c.product) {
            RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"CustomKorvexName", c.product);
        }
        if (c.server) {
            RegistrySandbox::SetString(HKEY_LOCAL_MACHINE, kProductKey, L"CustomKXSName", c.server);
        }
        ASSERT_EQ(0, Korvex::Test::RunChild("brands", {results}));
        EXPECT_EQ(c.expected, Korvex::Test::ReadLines(results));
    }
}

class OfflineExports : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_module) {
            FreeLibrary(m_module);
        }
        RegistrySandbox::Clean();
    }

    void Load(const std::wstring &path)
    {
        m_module = LoadLibraryW(path.c_str());
        ASSERT_NE(nullptr, m_module) << GetLastError();
    }

    HMODULE m_module = nullptr;
};

TEST_F(OfflineExports, WithoutTheStoreProviderTheAnswerIsOnline)
{
    ASSERT_EQ(nullptr, GetModuleHandleW(L"KVXSTORE32.dll"));
    LogCapture capture;
    EXPECT_EQ(0, IsOutlookOfflineExport(L"offline"));
    EXPECT_EQ(0, SetOutlookOfflineExport(L"ok"));
    EXPECT_EQ(0, IsOutlookOfflineExport(L"offline"));
    EXPECT_EQ(3u, capture.Errors());
    EXPECT_EQ(3u, capture.Count(LogBits::Error, L"Failed to get handle to KVXSTORE32.dll"));
}

TEST_F(OfflineExports, NoProfileName)
{
    LogCapture capture;
    EXPECT_EQ(0, IsOutlookOfflineExport(nullptr));
    EXPECT_EQ(0, SetOutlookOfflineExport(L""));
    EXPECT_EQ(1u, capture.Count(LogBits::Error, L"No profile name passed to Korvex::Util::IsOutlookOfflineExport"));
    EXPECT_EQ(1u, capture.Count(LogBits::Error, L"No profile name passed to Korvex::Util::SetOutlookOfflineExport"));
}

TEST_F(OfflineExports, StoreProviderWithoutTheExports)
{
    Load(Korvex::Test::BinDir() + L"\\fake_store_bare\\KVXSTORE32.dll");
    LogCapture capture;
    EXPECT_EQ(0, IsOutlookOfflineExport(L"offline"));
    EXPECT_EQ(0, SetOutlookOfflineExport(L"ok"));
    EXPECT_EQ(1u, capture.Count(LogBits::Error, L"Failed to find exported IsOutlookOffline_"));
    EXPECT_EQ(1u, capture.Count(LogBits::Error, L"Failed to find exported SetOutlookOffline_"));
}

TEST_F(OfflineExports, TheStoreProvidersAnswerIsPassedOn)
{
    Load(Korvex::Test::BinDir() + L"\\fake_store\\KVXSTORE32.dll");
    LogCapture capture;
    EXPECT_EQ(1, IsOutlookOfflineExport(L"offline"));
    EXPECT_EQ(0, IsOutlookOfflineExport(L"online"));
    EXPECT_EQ(1, SetOutlookOfflineExport(L"ok"));
    EXPECT_EQ(0, SetOutlookOfflineExport(L"refused"));
    EXPECT_EQ(0u, capture.Errors());
}

// The edition is decided once per process, so the BES case runs in one of its own: exit code 0
// when both calls answered 0 without a line, although the store provider would say offline.
KVX_CHILD_ROLE(offline_in_bes)
{
    HMODULE store = LoadLibraryW((Korvex::Test::BinDir() + L"\\fake_store\\KVXSTORE32.dll").c_str());
    if (!store) {
        return 2;
    }
    LogCapture capture;
    int answers = IsOutlookOfflineExport(L"offline") + SetOutlookOfflineExport(L"ok");
    size_t lines = capture.Lines().size();
    FreeLibrary(store);
    return answers == 0 && lines == 0 ? 0 : 1;
}

TEST_F(OfflineExports, TheBesEditionNeverAsks)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
    EXPECT_EQ(0, Korvex::Test::RunChild("offline_in_bes", {}));
}

}  // namespace
