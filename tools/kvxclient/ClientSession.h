// The client's MAPI session as the mail client holds one: MAPI initialised on an STA thread with
// the client's main window, the logon to the profile, its default store (the store provider's),
// and this process's offline state for the profile, switched through the offline state object
// (other clients of the profile keep theirs). Every run starts offline, so that `online` is a
// switch the store hears: it then starts its sync.
//   ClientSession client(L"Demo");        // empty: the default profile
//   IMsgStore *store = client.Store();   // logs on at first use
//   client.SetOnline(true);
#pragma once

#include <windows.h>
#include <mapix.h>

#include <functional>
#include <string>

#include "common/ComPtr.h"

struct IMAPIOfflineMgr;

namespace KvxClient {

class ClientSession {
public:
    explicit ClientSession(const std::wstring &profile);
    ~ClientSession();
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    // The profile's name (the default profile's, once looked up).
    const std::wstring &Profile();
    // Logs on (once) and opens the default store; ClientError naming the failed call.
    void Logon();
    IMAPISession *Session();
    IMsgStore *Store();
    bool Online() const { return m_online; }
    // When the run last went online (UTC).
    const FILETIME &OnlineSince() const { return m_onlineSince; }
    // Switches this process's offline state for the profile and returns once the switch was
    // announced.
    void SetOnline(bool online);
    // Whether the store provider asked the client's window to close.
    bool CloseAsked() const;
    // Runs the thread's window messages until done answers true or timeoutMs passes (false then).
    bool PumpUntil(const std::function<bool()> &done, DWORD timeoutMs);

private:
    KvxPlatform::ComPtr<IMAPIOfflineMgr> OpenOffline();
    void SetState(bool online);
    void Shutdown();

    std::wstring m_profile;
    bool m_mapi = false;
    bool m_com = false;
    bool m_online = false;
    FILETIME m_onlineSince{};
    HWND m_window = nullptr;
    KvxPlatform::ComPtr<IMAPISession> m_session;
    KvxPlatform::ComPtr<IMsgStore> m_store;
};

}  // namespace KvxClient
