// The running host: the session it works over, its thread, its top objects (Application,
// NameSpace, the explorers and inspectors), the stores it opened, which window is active, its
// add-ins and the class "Outlook.Application" while it runs. One per process (Current); every
// object holds it, and answers RPC_E_DISCONNECTED once it ended.
//
// A quit (Application.Quit, through a proxy from any thread; the last window closing) runs on the
// host's thread once no call into an add-in or a member is running (Busy): from the start's own
// steps right after the call that asked it, else from a message the host posts to itself, which
// the test's run-until-quit (Run) or any other message loop of the thread dispatches.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HexText.h"
#include "KvxClientHost.h"
#include "common/ComPtr.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

class AddinHost;
class Application;
class ApplicationClass;
class NameSpace;
class Explorers;
class Inspectors;

class ClientHost : public std::enable_shared_from_this<ClientHost> {
public:
    ClientHost(IMAPISession *session, const KvxClientOptions &options);
    ~ClientHost();
    ClientHost(const ClientHost &) = delete;
    ClientHost &operator=(const ClientHost &) = delete;

    // The running host, or null.
    static std::shared_ptr<ClientHost> Current();
    // S_FALSE: started, and ended already by a quit asked during the start.
    static HRESULT Start(IMAPISession *session, const KvxClientOptions &options);
    // Ends the running host now (S_FALSE: none runs; a quit while busy is only asked).
    static HRESULT Quit();
    // Runs the thread's messages until no host runs or timeoutMs passed.
    static HRESULT Run(DWORD timeoutMs);
    // What the running host, or the last one, found of its add-ins and was asked.
    static std::vector<KvxClientAddin> AddinRecord();
    static bool QuitAsked();

    // A call into an add-in or one of the host's members is running on the host's thread.
    class Busy {
    public:
        explicit Busy(ClientHost &host);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        ClientHost &m_host;
    };

    bool OnThread() const { return GetCurrentThreadId() == m_thread; }
    bool Running() const { return m_running; }
    IMAPISession *Session() const { return m_session.Get(); }
    int Major() const { return m_major; }
    const std::wstring &Profile() const { return m_profile; }
    // The window the options gave for the first explorer (null: none).
    HWND MainWindow() const { return m_mainWindow; }

    // New references to the Application and the NameSpace.
    IDispatch *ApplicationObject() const;
    IDispatch *NameSpaceObject() const;
    Application &App() const { return *m_application; }
    NameSpace &Space() const { return *m_namespace; }
    Explorers &ExplorerList() const { return *m_explorers; }
    Inspectors &InspectorList() const { return *m_inspectors; }
    AddinHost &Addins() const { return *m_addins; }

    // A store of the session by its entry id, opened once with best access.
    ComPtr<IMsgStore> Store(const Bytes &storeId);
    // The entry id of the session's default store (throws MAPI_E_NOT_FOUND without one).
    Bytes DefaultStoreId();

    // The explorer or inspector activated last (null: none), as a new reference.
    IDispatch *ActiveWindow() const;
    void SetActiveWindow(IDispatch *window);
    void Forget(IDispatch *window);
    // A window closed: the last one ends the host.
    void WindowClosed();

    // Asks the host to end (asked: through Application.Quit); it ends once it is no longer busy.
    void RequestQuit(bool asked);
    bool QuitPending() const { return m_quitPending; }

private:
    // The objects, the host made Current, the class registered, the first explorer.
    void Open(bool firstExplorer);
    // The start's steps with the add-ins; false when a quit asked on the way is pending.
    bool StartAddins(bool loadAddins);
    void RibbonRequests() {}  // where the ribbon host asks the add-ins for their first ribbons
    // The shutdown: Close of the windows, ApplicationEvents Quit, the add-ins' ends, the class, the
    // objects; the host is no longer Current.
    void End();
    void PostQuit();
    static const wchar_t *QuitWindowClass();
    static LRESULT CALLBACK QuitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void WriteLanguage(LANGID language);
    void RestoreLanguage();

    DWORD m_thread;
    bool m_running = false;
    bool m_ending = false;
    bool m_quitPending = false;
    int m_busy = 0;
    HWND m_quitWindow = nullptr;
    ComPtr<IMAPISession> m_session;
    int m_major;
    std::wstring m_profile;
    HWND m_mainWindow;
    Application *m_application = nullptr;
    NameSpace *m_namespace = nullptr;
    Explorers *m_explorers = nullptr;
    Inspectors *m_inspectors = nullptr;
    std::unique_ptr<AddinHost> m_addins;
    std::unique_ptr<ApplicationClass> m_class;
    std::vector<std::pair<Bytes, ComPtr<IMsgStore>>> m_stores;
    IDispatch *m_active = nullptr;  // held by its collection
    // LastUILanguage as it was before the host wrote it.
    bool m_languageWritten = false;
    bool m_hadLanguage = false;
    DWORD m_oldLanguage = 0;
};

}  // namespace KvxClient
