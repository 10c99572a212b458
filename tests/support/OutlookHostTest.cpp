// The host fixture: the client's version and window as the utility library reads them, the offline
// object of the library for each version, the stub add-in where the store provider finds it, and
// the client's steps (its object model started and quit among them) against the store provider in
// a copy named as the client, also when that host is killed after it opened the store.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapiutil.h>

#include <string>
#include <vector>

#include "Environment/OutlookEnvironment.h"
#include "KvxMapiOffline.h"
#include "KvxOfflineTestSwitch.h"
#include "Mapi/PrimaryStore.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "StubAddin.h"
#include "TempDir.h"
#include "TestServer.h"

namespace {

using Korvex::Test::HostChild;
using Korvex::Test::OutlookHost;
using Korvex::Test::ProfileSandbox;
using Korvex::Test::StubAddin;
using Korvex::Test::TempDir;
using Korvex::Test::TestServer;

// In a host process: the window the utility library takes for the client's is the fixture's.
const bool kClientWindowStep = OutlookHost::RegisterStep("ClientWindow", [](OutlookHost &host) {
    return Korvex::Util::FindClientWindow() == host.MainWindow() ? S_OK : S_FALSE;
});

std::string OkLine(const char *step) { return std::string(step) + " 00000000"; }

ULONG SwitchState(const std::string &profile)
{
    DWORD state = MAPIOFFLINE_STATE_ONLINE;
    DWORD size = sizeof state;
    const std::wstring key =
        std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\" + std::wstring(profile.begin(), profile.end());
    RegGetValueW(HKEY_CURRENT_USER, key.c_str(), KVX_OFFLINE_SWITCH_VALUE, RRF_RT_REG_DWORD, nullptr, &state, &size);
    return state;
}

}  // namespace

TEST(OutlookHost, SetsTheClientVersionForTheTestAndPutsItBack)
{
    ProfileSandbox sandbox;
    for (int major : {11, 12, 14, 15, 16}) {
        {
            OutlookHost host(major);
            unsigned char readMajor = 0;
            unsigned char readMinor = 0;
            Korvex::Util::GetOutlookVersion(readMajor, readMinor);
            EXPECT_EQ(major, readMajor);
            EXPECT_TRUE(IsWindow(host.MainWindow()));
        }
        HKEY key = nullptr;
        EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", 0, KEY_READ, &key))
            << major;
        EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Outlook.Application", 0,
                                               KEY_READ, &key))
            << major;
    }
}

TEST(OutlookHost, OfflineObjectComesFromTheLibraryOfTheVersion)
{
    ProfileSandbox sandbox;
    const struct {
        int major;
        const wchar_t *library;
    } cases[] = {{14, L"MSMAPI32.dll"}, {16, L"OLMAPI32.dll"}};
    for (const auto &c : cases) {
        OutlookHost host(c.major);
        host.UseProfile("KvxHostOffline" + std::to_string(c.major));
        // Nothing recorded: online.
        RegDeleteTreeW(HKEY_CURRENT_USER,
                       (std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\KvxHostOffline" + std::to_wstring(c.major)).c_str());
        IMAPIOfflineMgr *offline = nullptr;
        ASSERT_EQ(S_OK, host.OpenOffline(&offline)) << c.major;
        EXPECT_NE(nullptr, GetModuleHandleW(c.library)) << c.major;
        // The host's own state: the switch other processes start from stays as it was.
        ASSERT_EQ(S_OK, host.GoOffline()) << c.major;
        ULONG state = 0;
        EXPECT_EQ(S_OK, offline->GetCurrentState(&state));
        EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_OFFLINE), state);
        EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_ONLINE), SwitchState(host.ProfileName()));
        ASSERT_EQ(S_OK, host.GoOnline()) << c.major;
        EXPECT_EQ(S_OK, offline->GetCurrentState(&state));
        EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_ONLINE), state);
        EXPECT_EQ(state, SwitchState(host.ProfileName()));
        offline->Release();
    }
}

TEST(OutlookHost, StubAddinIsWhereTheStoreProviderLooks)
{
    const std::wstring bare = L"KVXAddin.dll";
    {
        StubAddin addin;
        StubAddin::SetExplorerCount(2);
        const std::wstring path = Korvex::Mapi::GetKVXAddinPath();
        EXPECT_EQ(0, _wcsicmp(StubAddin::Path().c_str(), path.c_str())) << path;
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(nullptr, module);
        using Count = HRESULT(WINAPI *)(long *);
        auto count = reinterpret_cast<Count>(reinterpret_cast<void *>(GetProcAddress(module, "GetExplorerCount")));
        ASSERT_NE(nullptr, count);
        long explorers = -1;
        EXPECT_EQ(S_OK, count(&explorers));
        EXPECT_EQ(2, explorers);
        EXPECT_EQ(E_INVALIDARG, count(nullptr));
        RegDeleteKeyValueW(HKEY_CURRENT_USER, Korvex::Test::kStubAddinKey, L"ExplorerCount");
        EXPECT_EQ(S_OK, count(&explorers));
        EXPECT_EQ(0, explorers);

        OutlookHost host;
        EXPECT_EQ(S_OK, host.LoadAddin());
        EXPECT_EQ(module, host.Addin());
        FreeLibrary(module);
    }
    HKEY key = nullptr;
    const std::wstring classKey = std::wstring(L"Software\\Classes\\") + Korvex::Test::kAddinClassPath;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, classKey.c_str(), 0, KEY_READ, &key));
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, Korvex::Test::kStubAddinKey, 0, KEY_READ, &key));
}

TEST(OutlookHost, ClientWindowIsTheFixturesOnlyInTheClientsProcess)
{
    const struct {
        const wchar_t *host;
        const char *line;
    } cases[] = {{L"Outlook.exe", "ClientWindow 00000000"}, {L"CalHelper.exe", "ClientWindow 00000001"}};
    for (const auto &c : cases) {
        HostChild child(c.host, {}, {"ClientWindow"});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(c.line, child.ReadLine()) << c.line;
        EXPECT_EQ(0, child.Wait());
    }
}

// The client's session with the store provider against the test server, with no prompt; a host
// killed after it opened the store leaves a profile and store that the next host opens.
TEST(OutlookHost, ClientStepsRunAndSurviveAKilledHost)
{
    ProfileSandbox sandbox;
    TestServer server;
    TempDir folder;
    {
        OutlookHost host;
        ASSERT_EQ(S_OK, host.CreateProfile(server, folder.Path().wstring()));
    }
    const std::vector<std::string> session = {"Logon",    "OpenDefaultStore", "FirstUse",     "StartClient", "Startup",
                                              "Shutdown", "QuitClient",       "ReleaseStore", "Logoff"};
    {
        HostChild child(L"Outlook.exe", {}, session);
        ASSERT_TRUE(child.Started());
        for (const std::string &step : session) {
            EXPECT_EQ(OkLine(step.c_str()), child.ReadLine());
        }
        EXPECT_EQ(0, child.Wait());
    }
    {
        HostChild child(L"Outlook.exe", {}, {"Logon", "OpenDefaultStore", "Idle"});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(OkLine("Logon"), child.ReadLine());
        ASSERT_EQ(OkLine("OpenDefaultStore"), child.ReadLine());
        child.Kill();
    }
    HostChild after(L"Outlook.exe", {}, {"Logon", "OpenDefaultStore", "FirstUse", "ReleaseStore", "Logoff"});
    ASSERT_TRUE(after.Started());
    for (const char *step : {"Logon", "OpenDefaultStore", "FirstUse", "ReleaseStore", "Logoff"}) {
        EXPECT_EQ(OkLine(step), after.ReadLine());
    }
    EXPECT_EQ(0, after.Wait());
}

TEST(OutlookHost, UnknownStepsAreRefused)
{
    OutlookHost host;
    EXPECT_EQ(MAPI_E_NOT_FOUND, host.RunStep("NoSuchStep"));
    EXPECT_EQ(MAPI_E_NOT_INITIALIZED, host.RunStep("OpenDefaultStore"));
    EXPECT_EQ(MAPI_E_NOT_INITIALIZED, host.RunStep("StartClient"));
    EXPECT_EQ(MAPI_E_NOT_INITIALIZED, host.RunStep("StartClientWithAddins"));
    EXPECT_EQ(S_FALSE, host.RunStep("QuitClient"));
    EXPECT_EQ(S_OK, host.RunStep("RunClient"));  // none runs
    EXPECT_FALSE(host.ClientQuitAsked());
    EXPECT_EQ(nullptr, host.Client());
    EXPECT_FALSE(OutlookHost::RegisterStep("Logon", [](OutlookHost &) { return S_OK; }));
}

TEST(OutlookHost, PersonaServicesJoinTheProfile)
{
    ProfileSandbox sandbox;
    TestServer server;
    TempDir folder;
    OutlookHost host;
    ASSERT_EQ(S_OK, host.CreateProfile(server, folder.Path().wstring()));
    ASSERT_EQ(S_OK, host.AddPersona(L"sales@example.test", L"Sales"));
    KvxPlatform::ComPtr<IProfAdmin> admin;
    KvxPlatform::ComPtr<IMsgServiceAdmin> services;
    ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
    LPTSTR name = reinterpret_cast<LPTSTR>(const_cast<char *>(host.ProfileName().c_str()));
    ASSERT_EQ(S_OK, admin->AdminServices(name, nullptr, 0, 0, services.Put()));
    KvxPlatform::ComPtr<IMAPITable> table;
    ASSERT_EQ(S_OK, services->GetMsgServiceTable(MAPI_UNICODE, table.Put()));
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_NAME_W, PR_SERVICE_UID}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK,
              HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    ASSERT_EQ(2u, rows->cRows);
    EXPECT_STREQ(L"KVMS", rows->aRow[0].lpProps[0].Value.lpszW);
    EXPECT_STREQ(L"KVMS_Persona", rows->aRow[1].lpProps[0].Value.lpszW);
    KvxPlatform::ComPtr<IProfSect> section;
    ASSERT_EQ(S_OK, services->OpenProfileSection(reinterpret_cast<LPMAPIUID>(rows->aRow[1].lpProps[1].Value.bin.lpb),
                                                 nullptr, 0, section.Put()));
    FreeProws(rows);
    LPSPropValue from = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(section.Get(), PROP_TAG(PT_UNICODE, 0x6670), &from));
    EXPECT_STREQ(L"sales@example.test", from->Value.lpszW);
    MAPIFreeBuffer(from);
}
