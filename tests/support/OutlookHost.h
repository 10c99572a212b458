// Makes a test process look like the mail client to the store provider: the client's version
// (HKCR Outlook.Application\CurVer, set through the per-user classes and put back afterwards),
// its main window (class "rctrl_renwnd32") on the constructing thread with one message pump that
// every wait of the fixture uses, the scripted UI (an unexpected message box fails the test), a
// KVMS profile for the test server's account, and the client's steps as calls:
//   Logon, OpenDefaultStore, FirstUse, LoadAddin, StartClient, StartClientWithAddins, RunClient,
//   Startup, GoOffline, GoOnline, Shutdown, AbortShutdown, QuitClient, ReleaseStore, Logoff
// also by name (RunStep), together with the steps that other tests register.
//
// The child role "host" runs the steps named on its command line in a host process
// (HostChild: a copy of the test executable under one of HostNames()) and writes one line per
// finished step, "<step> <hresult as 8 hex digits>", to the pipe it is given; it stops at the first
// failed step.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClassesValue.h"
#include "ScriptedUi.h"
#include "common/ComPtr.h"

struct IMAPIOfflineMgr;

namespace Korvex::Test {

class TestServer;

// An account of the test server as a KVMS profile names it.
struct KvmsAccount {
    std::wstring address;
    std::wstring displayName;
    std::wstring password;
    GUID id{};
    // The profile's proxy option (PR_KORVEX_PROXY_OPTION_SELECTION); 0 leaves it unset.
    LONG proxySelection = 0;
    // New mail comes as headers first (PR_KORVEX_DOWNLOAD_HEADERS_FIRST).
    bool headersFirst = false;
};

// Seeds the account on the server and makes the profile with its KVMS service, the store file in
// storeFolder and the account in the service's section (without the service's address book).
HRESULT CreateKvmsProfile(const TestServer &server, const std::wstring &storeFolder, const std::string &name,
                          const KvmsAccount &account, MAPIUID *service = nullptr);
// The profile's KVMS service and its store provider (all zero when the profile has none).
HRESULT FindKvmsService(const std::string &name, MAPIUID &service, MAPIUID &storeProvider);

class OutlookHost {
public:
    using Step = std::function<HRESULT(OutlookHost &)>;

    // The account of CreateProfile's profile: its password and the server's id of it.
    static constexpr wchar_t kPassword[] = L"alice-secret";
    static constexpr GUID kAccountGuid = {0xA11CE5E5, 0x0B0B, 0x4C4C, {0x9A, 0x11, 0xCE, 0x00, 0x00, 0x00, 0x00, 0x01}};

    // The host names the store provider tells apart (compared without regard to case), each a copy
    // of the host fixture's test executable in bin.
    static const std::vector<std::wstring> &HostNames();

    explicit OutlookHost(int majorVersion = 16);
    ~OutlookHost();
    OutlookHost(const OutlookHost &) = delete;
    OutlookHost &operator=(const OutlookHost &) = delete;

    int MajorVersion() const { return m_major; }
    HWND MainWindow() const { return m_window; }
    ScriptedUi &Ui() { return m_ui; }

    // Runs the thread's messages until done answers true or timeoutMs passes (false then).
    bool PumpUntil(const std::function<bool()> &done, DWORD timeoutMs = 30000);

    // A profile with a KVMS service for the test server's account (alice@example.test, with its
    // password and account id), its store file in storeFolder; made the default profile.
    HRESULT CreateProfile(const TestServer &server, const std::wstring &storeFolder,
                          const std::string &name = "KvxHost");
    // Uses a profile an earlier host made.
    void UseProfile(const std::string &name) { m_profile = name; }
    // A persona service (KVMS_Persona) in the profile, its From address (none when empty) and name
    // in the service's section and in its transport provider's, where the configuration keeps them.
    HRESULT AddPersona(const std::wstring &address, const std::wstring &displayName);
    // A personal-folders service beside the KVMS service, its store file at path and its store
    // named displayName in the session's stores table.
    HRESULT AddPersonalFolders(const std::wstring &path, const std::wstring &displayName);
    // A delegate store (a KVMS_Secondary service) of the owner's mailbox, reached through this
    // profile's account, its store file at path.
    HRESULT AddDelegateStore(const TestServer &server, const std::wstring &path, const KvmsAccount &owner);
    const std::string &ProfileName() const { return m_profile; }
    // The KVMS service of CreateProfile's profile.
    const MAPIUID &ServiceUid() const { return m_service; }

    HRESULT Logon();
    // The client's object model (KvxClientHost.dll) over the logged-on session, on this thread:
    // the first explorer's window is MainWindow(); with loadAddins, the add-ins of the client's
    // Addins keys connect. Client() is its Application (borrowed; null before StartClient, after
    // QuitClient and once the client ended). S_FALSE: the client ended during its start.
    struct ClientOptions {
        bool firstExplorer = true;
        LANGID uiLanguage = 1033;
        bool loadAddins = false;
    };
    HRESULT StartClient(const ClientOptions &options);
    HRESULT StartClient() { return StartClient(ClientOptions{}); }
    IDispatch *Client() const { return m_client.Get(); }
    // Runs this thread's messages until the client ended (Application.Quit, its last window closing):
    // S_OK, or HRESULT_FROM_WIN32(WAIT_TIMEOUT).
    HRESULT RunClient(DWORD timeoutMs = 30000);
    // Whether Application.Quit was asked of the client (the running one, or the last).
    bool ClientQuitAsked() const;
    // Ends the client now (S_FALSE: none runs).
    HRESULT QuitClient();
    HRESULT OpenDefaultStore();
    // Opens the session's store of that display name (MAPI_E_NOT_FOUND when there is none).
    HRESULT OpenStoreNamed(const std::wstring &displayName, IMsgStore **store);
    // The client's first use of the store outside the logon: a GetProps.
    HRESULT FirstUse();
    // Loads the registered add-in from its path.
    HRESULT LoadAddin();
    HRESULT Startup();
    // Switch the profile's offline state; each returns once the change's last notification (type 3)
    // reached the fixture's sink.
    HRESULT GoOffline();
    HRESULT GoOnline();
    HRESULT Shutdown();
    HRESULT AbortShutdown();
    HRESULT ReleaseStore();
    HRESULT Logoff();

    IMAPISession *Session() const { return m_session.Get(); }
    IMsgStore *Store() const { return m_store.Get(); }
    HMODULE Addin() const { return m_addin; }
    // The offline object of the library for the host's version (OLMAPI32 above 14, else MSMAPI32).
    HRESULT OpenOffline(IMAPIOfflineMgr **offline);

    // Steps by name: the fixture's own and the registered ones. MAPI_E_NOT_FOUND for an unknown name.
    static bool RegisterStep(const std::string &name, Step step);
    HRESULT RunStep(const std::string &name);

private:
    class Sink;

    static std::map<std::string, Step> &Steps();
    HRESULT SwitchState(unsigned long state);
    // Opens the first store of the session's stores table whose value of tag matches.
    HRESULT OpenStoreOfRow(ULONG tag, const std::function<bool(const SPropValue &)> &matches, IMsgStore **store);
    HRESULT CallStoreExport(const char *name);
    // An export of KvxClientHost.dll (null before the client was first started).
    template <typename F>
    F ClientExport(const char *name) const
    {
        return m_clientHost ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(m_clientHost, name))) : nullptr;
    }

    int m_major;
    ClassesValue m_version;
    ScriptedUi m_ui;
    HWND m_window = nullptr;
    std::string m_profile = "KvxHost";
    MAPIUID m_service{};
    bool m_mapiInitialized = false;
    KvxPlatform::ComPtr<IMAPISession> m_session;
    KvxPlatform::ComPtr<IMsgStore> m_store;
    HMODULE m_addin = nullptr;
    HMODULE m_clientHost = nullptr;
    KvxPlatform::ComPtr<IDispatch> m_client;
};

// A host process running the "host" role in a copy of the test executable.
class HostChild {
public:
    // hostName: one of OutlookHost::HostNames(); args go before the steps (--version=, --profile=).
    HostChild(const std::wstring &hostName, const std::vector<std::wstring> &args,
              const std::vector<std::string> &steps);
    ~HostChild();
    HostChild(const HostChild &) = delete;
    HostChild &operator=(const HostChild &) = delete;

    bool Started() const { return m_process != nullptr; }
    // The next line the child wrote; empty when it ended or timeoutMs passed first.
    std::string ReadLine(DWORD timeoutMs = 60000);
    void Kill();
    // Its exit code once it ended within timeoutMs; -1 otherwise.
    long Wait(DWORD timeoutMs = 60000);

private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_process = nullptr;
    std::string m_buffered;
};

}  // namespace Korvex::Test
