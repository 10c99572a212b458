// "Outlook.Application" inside the client's process: the running Application for a local-server
// creation on its own thread and, through a proxy, on another; the classes root put back at the end,
// also after a failed start, so that the local server registered under that ProgID answers again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ChildProcess.h"
#include "ClientFixture.h"
#include "KvxClientHost.h"
#include "KvxClientIds.h"

namespace KvxClientTest {
namespace {

using Korvex::Test::BinDir;
using Korvex::Test::RunProgram;

// {57B8FBD1-9808-4207-81AD-4FC83E0C155F}: the class of the offline switch's local server.
const CLSID kLocalServer = {0x57b8fbd1, 0x9808, 0x4207, {0x81, 0xad, 0x4f, 0xc8, 0x3e, 0x0c, 0x15, 0x5f}};
constexpr wchar_t kLocalServerText[] = L"{57B8FBD1-9808-4207-81AD-4FC83E0C155F}";

// That local server registered as "Outlook.Application" for the test.
class LocalServer {
public:
    LocalServer()
    {
        const auto run = RunProgram(Program(), {L"/register", Library()});
        registered = run.finished && run.exitCode == 0;
    }
    ~LocalServer()
    {
        RunProgram(Program(), {L"/unregister"});
        DeleteFileW(Library().c_str());
    }
    bool registered = false;

private:
    static std::wstring Program() { return BinDir() + L"\\kvx_outlook_application.exe"; }
    static std::wstring Library() { return BinDir() + L"\\clienthost_outlook_application.tlb"; }
};

std::wstring ClassesText(const wchar_t *path)
{
    wchar_t text[128] = {};
    DWORD size = sizeof text;
    return RegGetValueW(HKEY_CLASSES_ROOT, path, nullptr, RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS
               ? std::wstring(text)
               : L"(none)";
}

CLSID ProgIdClass()
{
    CLSID clsid = CLSID_NULL;
    CLSIDFromProgID(L"Outlook.Application", &clsid);
    return clsid;
}

ComPtr<IUnknown> IdentityOf(IUnknown *object)
{
    ComPtr<IUnknown> identity;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(identity.Put()));
    return identity;
}

bool ClassAnswers(REFCLSID clsid)
{
    ComPtr<IClassFactory> factory;
    return SUCCEEDED(CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void **>(factory.Put())));
}

TEST(ClientApplicationClass, ALocalServerCreationInTheProcessAnswersTheRunningApplication)
{
    ClientFixture f(16, false);
    LocalServer server;
    ASSERT_TRUE(server.registered);
    ASSERT_TRUE(IsEqualCLSID(kLocalServer, ProgIdClass()));
    ASSERT_EQ(S_OK, f.Host().StartClient());
    EXPECT_TRUE(IsEqualCLSID(CLSID_OlkApplication, ProgIdClass()));
    EXPECT_EQ(L"Outlook.Application.16", ClassesText(L"Outlook.Application\\CurVer"));
    EXPECT_EQ(L"{0006F03A-0000-0000-C000-000000000046}", ClassesText(L"Outlook.Application.16\\CLSID"));
    ComPtr<IUnknown> made;
    ASSERT_EQ(S_OK, CoCreateInstance(ProgIdClass(), nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                     reinterpret_cast<void **>(made.Put())));
    EXPECT_EQ(IdentityOf(f.App().Get()).Get(), made.Get());
    // A thread of its own apartment gets a proxy to it, as the offline switch's worker asks: the
    // object as IUnknown, run, then its _Application.
    std::atomic<bool> done{false};
    HRESULT created = E_FAIL;
    std::wstring version;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            ComPtr<IUnknown> object;
            ComPtr<IDispatch> remote;
            created = CoCreateInstance(ProgIdClass(), nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                       reinterpret_cast<void **>(object.Put()));
            if (SUCCEEDED(created) && SUCCEEDED(created = OleRun(object.Get()))) {
                created = object->QueryInterface(IID_OlkApplication, reinterpret_cast<void **>(remote.Put()));
            }
            if (SUCCEEDED(created)) {
                version = LateBound(remote).Text(L"Version");
            }
        }
        CoUninitialize();
        done = true;
    });
    EXPECT_TRUE(f.Host().PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(S_OK, created);
    EXPECT_EQ(L"16.0.0.0", version);

    ASSERT_EQ(S_OK, f.Host().QuitClient());
    EXPECT_FALSE(ClassAnswers(CLSID_OlkApplication));
    EXPECT_TRUE(IsEqualCLSID(kLocalServer, ProgIdClass()));
    EXPECT_EQ(L"(none)", ClassesText(L"Outlook.Application.16\\CLSID"));
    // Where no client runs, the local server answers the ProgID again.
    ComPtr<IDispatch> outside;
    ASSERT_EQ(S_OK, CoCreateInstance(ProgIdClass(), nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                     reinterpret_cast<void **>(outside.Put())));
    EXPECT_TRUE(LateBound(outside).Object(L"ActiveExplorer"));
}

TEST(ClientApplicationClass, AFailedStartPutsTheClassesBack)
{
    Korvex::Test::ProfileSandbox sandbox;
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        // A profile without a store: the first explorer has no Inbox to open, after the class is in.
        Korvex::Test::OutlookHost host;
        ComPtr<IProfAdmin> admin;
        ASSERT_EQ(S_OK, MAPIAdminProfiles(0, admin.Put()));
        ASSERT_EQ(S_OK, admin->CreateProfile(reinterpret_cast<LPTSTR>(const_cast<char *>("KvxNoStore")), nullptr, 0, 0));
        host.UseProfile("KvxNoStore");
        ASSERT_EQ(S_OK, host.Logon());
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CLSID", nullptr, REG_SZ,
                                                 kLocalServerText, sizeof kLocalServerText));
        EXPECT_EQ(MAPI_E_NOT_FOUND, host.StartClient());
        EXPECT_EQ(kLocalServerText, ClassesText(L"Outlook.Application\\CLSID"));
        EXPECT_EQ(L"Outlook.Application.16", ClassesText(L"Outlook.Application\\CurVer"));
        EXPECT_EQ(L"(none)", ClassesText(L"Outlook.Application.16\\CLSID"));
        EXPECT_FALSE(ClassAnswers(CLSID_OlkApplication));
        // Nothing of it is left running: a client without a window starts.
        Korvex::Test::OutlookHost::ClientOptions bare;
        bare.firstExplorer = false;
        EXPECT_EQ(S_OK, host.StartClient(bare));
        EXPECT_EQ(S_OK, host.QuitClient());
    }
    if (com) {
        CoUninitialize();
    }
}

}  // namespace
}  // namespace KvxClientTest
