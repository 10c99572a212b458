// The running host: the session it works over, its thread, its top objects (Application,
// NameSpace, the explorers and inspectors), the stores it opened and which window is active.
// One per process (Current); every object holds it, and answers RPC_E_DISCONNECTED once it quit.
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

class Application;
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
    static HRESULT Start(IMAPISession *session, const KvxClientOptions &options);
    static HRESULT Quit();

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

    // A store of the session by its entry id, opened once with best access.
    ComPtr<IMsgStore> Store(const Bytes &storeId);
    // The entry id of the session's default store (throws MAPI_E_NOT_FOUND without one).
    Bytes DefaultStoreId();

    // The explorer or inspector activated last (null: none), as a new reference.
    IDispatch *ActiveWindow() const;
    void SetActiveWindow(IDispatch *window);
    void Forget(IDispatch *window);

private:
    void Open(bool firstExplorer);
    void Close();
    void WriteLanguage(LANGID language);
    void RestoreLanguage();

    DWORD m_thread;
    bool m_running = false;
    ComPtr<IMAPISession> m_session;
    int m_major;
    std::wstring m_profile;
    HWND m_mainWindow;
    Application *m_application = nullptr;
    NameSpace *m_namespace = nullptr;
    Explorers *m_explorers = nullptr;
    Inspectors *m_inspectors = nullptr;
    std::vector<std::pair<Bytes, ComPtr<IMsgStore>>> m_stores;
    IDispatch *m_active = nullptr;  // held by its collection
    // LastUILanguage as it was before the host wrote it.
    bool m_languageWritten = false;
    bool m_hadLanguage = false;
    DWORD m_oldLanguage = 0;
};

}  // namespace KvxClient
