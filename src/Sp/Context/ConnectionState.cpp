// The connection-state thread "CN_STATE": it keeps an offline sink registered with Outlook's
// offline manager of the profile for the whole session, until it is told to stop.
#include <mapix.h>

#include "Context/MapiOfflineApi.h"
#include "Context/OfflineObj.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StoreContextManager.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\ConnectionState.cpp";

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

}  // namespace

// True means the thread has reported ready. False covers a failed start, but also a process that
// is not Outlook and a thread that was started earlier, so it is not an error by itself.
bool StoreContextManager::InitializeConnStateThread()
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::InitializeConnStateThread";
    if (Util::GetApplicationType() != Util::AppTypeOutlook || m_hConnStateThread) {
        return false;
    }
    Comment()(L"Initializing ConnectionState thread");
    // Both events must exist before the thread starts, because it uses them without checking. The
    // ready event resets itself and serves one wait; the stop event is manual-reset, so it stays
    // signalled even if it is set before the thread begins to wait on it.
    m_hConnStateReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hConnStateStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hConnStateThread =
        CreateThread(nullptr, 0, &StoreContextManager::ConnectionStateThreadProc, this, 0, &m_dwConnStateThreadId);
    if (!m_hConnStateThread) {
        ErrorLine(function, __LINE__)(L"Failed to create connection state thread. Error 0x%x",
                                      static_cast<unsigned>(GetLastError()));
        return false;
    }
    // The thread handle is waited on as well, so a thread that ends without signalling cannot
    // block the caller forever. If both are signalled, the lower index is reported and the start
    // counts as successful.
    HANDLE handles[2] = {m_hConnStateReady, m_hConnStateThread};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    CloseHandle(m_hConnStateReady);
    m_hConnStateReady = nullptr;
    if (result == WAIT_OBJECT_0) {
        Comment()(L"Successfully initialized ConnectionState thread");
        return true;
    }
    ErrorLine(function, __LINE__)(L"Failed to initialize ConnectionState thread");
    return false;
}

DWORD WINAPI StoreContextManager::ConnectionStateThreadProc(LPVOID manager)
{
    g_logger.SetThreadName(L"CN_STATE", 1, 1, 0, L"");
    if (!manager) {
        ErrorLine(L"Korvex::Store::StoreContextManager::ConnectionStateThreadProc", __LINE__)(
            L"Invalid store context manager pointer passed to connection state thread");
        return 0;
    }
    return static_cast<StoreContextManager *>(manager)->HandleConnectionStateChanges();
}

// Runs on the CN_STATE thread for its whole life. The ready event tells the starter only that the
// message queue exists, not that the sink is registered; later failures are logged and end the
// thread.
DWORD StoreContextManager::HandleConnectionStateChanges()
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::HandleConnectionStateChanges";
    MSG msg;
    // This peek makes the system create the thread's message queue. It has to come before the
    // ready event, since PostThreadMessageW in StopConnectionStateThread fails for a thread that
    // has no queue yet.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(m_hConnStateReady);
    if (Mapi::IsBESKVX() || Util::GetApplicationType() != Util::AppTypeOutlook) {
        TraceVarArgs(true, true, 0, Warning, kSource, function, __LINE__, false)(
            L"returning early because this is a BES or non Outlook instance");
        Sleep(1000);
        return 0;
    }
    // The result is kept so that MAPIUninitialize at the end runs only if this call succeeded.
    const HRESULT mapi = MAPIInitialize(nullptr);
    IMAPIOfflineMgr *offline = nullptr;
    IMAPIOfflineNotify *sink = nullptr;
    ULONG token = 0;
    bool advised = false;
    // The loop body runs once; every break jumps to the shared cleanup below, which releases just
    // what was obtained by then.
    do {
        IStoreContext *primary = nullptr;
        if (!GetPrimaryStoreContext(m_strProfileName.c_str(), &primary) || !primary) {
            ErrorLine(function, __LINE__)(L"Failed to retreive primary store context");
            break;
        }
        std::wstring profile;
        primary->GetProfileName(profile);
        primary->Release();
        HRESULT hr = GetOfflineMgr(profile.c_str(), &offline);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"Failed to get Offline Mgr");
            break;
        }
        if (!offline) {
            Comment()(L"Failed to get IMAPIOffline interface");
            break;
        }
        ULONG capabilities = 0;
        if (SUCCEEDED(offline->GetCapabilities(&capabilities))) {
            if (capabilities & kOfflineCapabilityOffline) {
                Comment()(L"MAPIOFFLINE_CAPABILITY_OFFLINE supported");
            }
            if (capabilities & kOfflineCapabilityOnline) {
                Comment()(L"MAPIOFFLINE_CAPABILITY_ONLINE supported");
            }
        }
        KvxAtl::CComObject<COfflineObj> *object = nullptr;
        if (FAILED(KvxAtl::CComObject<COfflineObj>::CreateInstance(&object)) || !object) {
            ErrorLine(function, __LINE__)(L"Failed to setup advise sink");
            break;
        }
        // A CComObject starts with a reference count of zero. The temporary reference keeps it
        // alive through QueryInterface; after Release the sink pointer holds it, or, if the query
        // failed, the object is destroyed here.
        object->AddRef();
        object->QueryInterface(kIidMAPIOfflineNotify, reinterpret_cast<void **>(&sink));
        object->Release();
        MapiOfflineAdviseInfo advise{sizeof(MapiOfflineAdviseInfo), 0, 0, sink, kOfflineAdviseTypeStateChange,
                                     kOfflineStateAll};
        if (!sink || FAILED(offline->Advise(0, &advise, &token))) {
            ErrorLine(function, __LINE__)(L"Failed to setup advise sink");
            break;
        }
        advised = true;
        Comment()(L"Offline state sink advised");
        // The stop event or WM_QUIT ends the wait; window messages are dispatched meanwhile.
        for (;;) {
            // Index 0 is the stop event and WAIT_OBJECT_0 + 1 means queued input. Another result,
            // such as WAIT_FAILED, ends the loop too, so that a broken wait does not spin.
            const DWORD result = MsgWaitForMultipleObjects(1, &m_hConnStateStopEvent, FALSE, INFINITE, QS_ALLINPUT);
            if (result == WAIT_OBJECT_0) {
                Comment()(L"OL shutdown event signalled. Exiting sync thread");
                break;
            }
            if (result != WAIT_OBJECT_0 + 1) {
                break;
            }
            bool quit = false;
            // The queue is emptied completely before the next wait, because
            // MsgWaitForMultipleObjects wakes only for input that arrived since the queue was last
            // examined.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quit = true;
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (quit) {
                Comment()(L"OL shutdown signalled. Exiting sync thread");
                break;
            }
        }
    } while (false);
    // The token is valid only after a successful Advise. The sink is unregistered before it and
    // the manager are released, and MAPI is shut down last, once no interface of it is held here.
    if (advised) {
        Comment()(L"OL is shutting down -> Releasing offline Sink");
        if (FAILED(offline->Unadvise(0, token))) {
            ErrorLine(function, __LINE__)(L"Failed to Unadvise offline sink");
        }
        Comment()(L"OL shutdown signalled. Exiting state thread");
    }
    if (sink) {
        sink->Release();
    }
    if (offline) {
        offline->Release();
    }
    if (SUCCEEDED(mapi)) {
        MAPIUninitialize();
    }
    return 0;
}

// Blocks without a time limit until the thread has ended, and does nothing if none was started.
// The event and the WM_QUIT message each suffice to end the thread's wait loop.
void StoreContextManager::StopConnectionStateThread()
{
    if (!m_hConnStateThread) {
        return;
    }
    Comment()(L"Connection state thread handle is not closed.");
    if (m_hConnStateStopEvent) {
        SetEvent(m_hConnStateStopEvent);
    }
    Comment()(L"Waiting for connection state thread to exit.");
    PostThreadMessageW(m_dwConnStateThreadId, WM_QUIT, 0, 0);
    // Messages sent to this thread's windows are answered meanwhile; posted ones (the client's
    // WM_CLOSE among them) stay for the client's own loop.
    for (;;) {
        // WAIT_OBJECT_0 means the thread has ended; WAIT_OBJECT_0 + 1 means another thread sent a
        // message to a window of this one. A plain wait would deadlock if the ending thread were
        // itself blocked in such a send.
        const DWORD result = MsgWaitForMultipleObjects(1, &m_hConnStateThread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + 1) {
            break;
        }
        MSG msg;
        // The message is not fetched: the peek call itself delivers pending sent messages to their
        // window procedures.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (m_hConnStateStopEvent) {
        CloseHandle(m_hConnStateStopEvent);
        m_hConnStateStopEvent = nullptr;
    }
    // The handles are closed only after the wait, since the thread waits on the stop event itself.
    // Clearing the thread handle lets InitializeConnStateThread start a new one.
    CloseHandle(m_hConnStateThread);
    m_hConnStateThread = nullptr;
    m_dwConnStateThreadId = 0;
}

}  // namespace Korvex::Store
