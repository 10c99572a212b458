// The account service's entry called directly, and what a process decides once: a process whose
// MAPI module folder has no PST service, a process of the BES edition.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "KvxMapiProfiles.h"
#include "LogCapture.h"
#include "ProfileSandbox.h"
#include "PstProfile.h"
#include "RegistrySandbox.h"
#include "Rpc/UserSession.h"
#include "ScriptedUi.h"
#include "ServiceProps.h"
#include "ServiceValues.h"
#include "TempDir.h"
#include "TestServer.h"

namespace Korvex::Test::ServiceProcessTest {

using KvxPlatform::ComPtr;
namespace fs = std::filesystem;

using EntryFn = HRESULT(WINAPI *)(HINSTANCE, LPMALLOC, LPMAPISUP, ULONG, ULONG, ULONG, ULONG, LPSPropValue,
                                  LPPROVIDERADMIN, LPMAPIERROR *);

// The entry of the library in folder; the library stays loaded for the rest of the process.
EntryFn ServiceEntryIn(const std::wstring &folder)
{
    HMODULE module = LoadLibraryW((folder + L"\\KVXSETUP32.dll").c_str());
    return module ? reinterpret_cast<EntryFn>(reinterpret_cast<void *>(GetProcAddress(module, "KMServiceEntry")))
                  : nullptr;
}

// One call of the entry without profile objects. flagKept: the session's configuration-UI flag,
// set to a mark first, reads the same after, and no error object came back.
HRESULT CallEntry(EntryFn entry, ULONG flags, ULONG context, bool &flagKept)
{
    const DWORD mark = 0x5A;
    Rpc::UserSession::SetKorvexUIFlag(mark);
    LPMAPIERROR error = nullptr;
    const HRESULT hr = entry(nullptr, nullptr, nullptr, 0, flags, context, 0, nullptr, nullptr, &error);
    flagKept = Rpc::UserSession::GetKorvexUIFlag() == mark && error == nullptr;
    return hr;
}

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16] = {};
    swprintf(text, std::size(text), L"%08X", static_cast<unsigned>(hr));
    return text;
}

TEST(CfgServiceEntry, ContextsOutsideConfigurationAreRefusedOrIgnored)
{
    EntryFn entry = ServiceEntryIn(BinDir());
    ASSERT_NE(nullptr, entry);
    ScriptedUi ui;  // no box
    const struct {
        ULONG context;
        HRESULT hr;
    } cases[] = {
        {MSG_SERVICE_INSTALL, MAPI_E_NO_SUPPORT},         {MSG_SERVICE_UNINSTALL, MAPI_E_NO_SUPPORT},
        {MSG_SERVICE_PROVIDER_CREATE, MAPI_E_NO_SUPPORT}, {MSG_SERVICE_PROVIDER_DELETE, MAPI_E_NO_SUPPORT},
        {0, S_OK},                                        {8, S_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.context);
        bool flagKept = false;
        EXPECT_EQ(c.hr, CallEntry(entry, SERVICE_UI_ALLOWED, c.context, flagKept));
        EXPECT_TRUE(flagKept);
    }
    EXPECT_TRUE(ui.Requests().empty());
}

// Runs in a copy of this program beside a copy of MAPI32.DLL only; args: results file, the folder
// of the build's modules.
KVX_CHILD_ROLE(cfg_no_pst)
{
    if (args.size() != 2) {
        return 2;
    }
    EntryFn entry = ServiceEntryIn(args[1]);
    if (!entry) {
        return 3;
    }
    ScriptedUi ui;
    ui.ExpectMessageBox(L"Unable to configure store Error(126)", IDOK);
    LogCapture capture;
    std::vector<std::wstring> lines;
    for (ULONG flags : {static_cast<ULONG>(SERVICE_UI_ALLOWED), 0ul}) {
        bool flagKept = false;
        const HRESULT hr = CallEntry(entry, flags, MSG_SERVICE_CONFIGURE, flagKept);
        lines.push_back(Hex(hr) + (flagKept ? L" kept" : L" changed"));
        lines.push_back(std::to_wstring(ui.Requests().size()));
    }
    lines.push_back(std::to_wstring(capture.Count(Util::LogBits::Error, L"PSTServiceEntry is NULL")));
    for (const Util::UiRequest &request : ui.Requests()) {
        lines.push_back(request.caption);
        std::wstring text = request.text;  // one line
        std::replace_if(text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
        lines.push_back(text);
        lines.push_back(std::to_wstring(request.type) + (request.owner ? L" owned" : L" no owner"));
    }
    WriteLines(args[0], lines);
    return 0;
}

TEST(CfgServiceEntry, WithoutThePstServiceTheEntryIsUnconfiguredAndSaysSo)
{
    TempDir dir;
    const fs::path program = dir / L"cfg_test.exe";
    ASSERT_TRUE(CopyFileW(SelfPath().c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\MAPI32.dll").c_str(), (dir / L"MAPI32.dll").c_str(), FALSE));
    const std::wstring results = (dir / L"results.txt").wstring();
    const ProcessResult run = RunProgram(program.wstring(), {L"--child=cfg_no_pst", results, BinDir()});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(0u, run.exitCode);
    const std::vector<std::wstring> lines = ReadLines(results);
    ASSERT_EQ(8u, lines.size()) << testing::PrintToString(lines);
    EXPECT_EQ(Hex(MAPI_E_UNCONFIGURED) + L" kept", lines[0]);
    EXPECT_EQ(L"1", lines[1]);  // one box with UI allowed
    EXPECT_EQ(Hex(MAPI_E_UNCONFIGURED) + L" kept", lines[2]);
    EXPECT_EQ(L"1", lines[3]);  // none more without
    EXPECT_EQ(L"2", lines[4]);  // logged by both calls
    EXPECT_EQ(L"Config Error", lines[5]);
    EXPECT_EQ(0u, lines[6].rfind(L"Unable to configure store Error(126)", 0)) << lines[6];
    EXPECT_EQ(std::to_wstring(MB_ICONERROR | MB_OK) + L" no owner", lines[7]);
}

// The global section's values the BES edition writes, one line.
std::wstring GlobalValues(const std::string &profile)
{
    ComPtr<IProfAdmin> profiles;
    ComPtr<IMsgServiceAdmin> services;
    ComPtr<IProfSect> global;
    MAPIAdminProfiles(0, profiles.Put());
    if (!profiles ||
        FAILED(profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>(profile.c_str())), nullptr, 0, 0,
                                       services.Put())) ||
        FAILED(services->OpenProfileSection(reinterpret_cast<LPMAPIUID>(const_cast<char *>(pbGlobalProfileSectionGuid)),
                                            nullptr, MAPI_MODIFY | MAPI_FORCE_ACCESS, global.Put()))) {
        return L"<no global section>";
    }
    SizedSPropTagArray(5, tags) = {5, {PR_PROFILE_USER_A, PR_PROFILE_HOME_SERVER_DN_A, PR_PROFILE_6606_L,
                                       PR_PROFILE_CONNECT_FLAGS_L, PR_PROFILE_6619_L}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    std::wstring line;
    if (SUCCEEDED(global->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values))) {
        for (ULONG i = 0; i < count; ++i) {
            const SPropValue &v = values[i];
            line += i ? L"|" : L"";
            if (PROP_TYPE(v.ulPropTag) == PT_STRING8) {
                line += std::wstring(v.Value.lpszA, v.Value.lpszA + strlen(v.Value.lpszA));
            } else if (PROP_TYPE(v.ulPropTag) == PT_LONG) {
                line += std::to_wstring(v.Value.l);
            } else {
                line += L"-";
            }
        }
        MAPIFreeBuffer(values);
        global->DeleteProps(reinterpret_cast<SPropTagArray *>(&tags), nullptr);
        global->SaveChanges(0);
    }
    return line;
}

std::wstring StoreFilesIn(const fs::path &folder)
{
    std::wstring names;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        names += (names.empty() ? L"" : L"|") + entry.path().filename().wstring();
    }
    return names;
}

// A process of the BES edition configures and deletes the service; args: results file, server,
// store folder. The global section's values are read (and removed) after each attempt.
KVX_CHILD_ROLE(cfg_bes)
{
    if (args.size() != 3 || FAILED(MAPIInitialize(nullptr))) {
        return 2;
    }
    int code = 0;
    {
        ScriptedUi ui;  // no box
        std::vector<std::wstring> lines;
        KvxPstTest::PstProfile profile{"CfgBes", "KVMS"};
        if (FAILED(profile.Create())) {
            code = 3;
        } else {
            using CfgServiceValues::AccountValues;
            CfgServiceValues::Values bad = AccountValues(L"host:x", L"besadmin@example.test", L"admin-secret");
            lines.push_back(Hex(profile.Configure(bad.Count(), bad.Get())));
            lines.push_back(GlobalValues(profile.Name()));
            CfgServiceValues::Values good = AccountValues(args[1], L"besadmin@example.test", L"admin-secret");
            lines.push_back(Hex(profile.Configure(good.Count(), good.Get())));
            lines.push_back(GlobalValues(profile.Name()));
            const fs::path folder = fs::path(args[2]) / L"Microsoft" / L"Outlook";
            lines.push_back(StoreFilesIn(folder));
            Rpc::UserSession::ReleaseSharedSessions();
            ComPtr<IProfAdmin> profiles;
            ComPtr<IMsgServiceAdmin> services;
            MAPIAdminProfiles(0, profiles.Put());
            profiles->AdminServices(reinterpret_cast<LPTSTR>(const_cast<char *>("CfgBes")), nullptr, 0, 0,
                                    services.Put());
            MAPIUID uid = profile.ServiceUid();
            lines.push_back(Hex(services->DeleteMsgService(&uid)));
            lines.push_back(StoreFilesIn(folder));
            lines.push_back(std::to_wstring(ui.Requests().size()));
            WriteLines(args[0], lines);
        }
    }
    MAPIUninitialize();
    return code;
}

TEST(CfgServiceEntry, TheBesEditionWritesTheGlobalSectionAndKeepsItsFiles)
{
    ProfileSandbox profiles;
    TempDir folder;
    RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", folder.Path().wstring());
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"isBES", 1);
    // The multi-user BES edition signs in as an administrator, then reaches the mailbox on the mail
    // server's own port.
    TestServer server;
    const std::string port = std::to_string(server.Port());
    TestServer::Reply reply = server.Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"besadmin@example.test\", \"password\": \"admin-secret\", \"admin\": true}],"
        " \"servers\": [{\"name\": \"127.0.0.1\", \"attrs\": {\"korvexMailPort\": \"" + port +
            "\", \"korvexMailSSLPort\": \"0\"}}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
    const std::wstring results = (folder / L"results.txt").wstring();
    ASSERT_EQ(0, RunChild("cfg_bes", {results, server.Host() + L":" + std::to_wstring(server.Port()),
                                      folder.Path().wstring()}));
    const std::vector<std::wstring> lines = ReadLines(results);
    ASSERT_EQ(8u, lines.size()) << testing::PrintToString(lines);
    const std::wstring written = L"BES User||0|4100|9";
    EXPECT_EQ(Hex(MAPI_E_INVALID_PARAMETER), lines[0]);
    EXPECT_EQ(written, lines[1]);  // even an attempt that fails writes them
    EXPECT_EQ(Hex(S_OK), lines[2]);
    EXPECT_EQ(written, lines[3]);
    EXPECT_EQ(L"CfgBes(besadmin@example.test).kdb", lines[4]);  // the BES edition names it by the account
    EXPECT_EQ(Hex(S_OK), lines[5]);
    EXPECT_EQ(lines[4], lines[6]);  // nothing deleted
    EXPECT_EQ(L"0", lines[7]);
}

}  // namespace Korvex::Test::ServiceProcessTest
