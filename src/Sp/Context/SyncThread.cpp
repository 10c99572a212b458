// The store context manager's sync thread: its start and stop, the dispatch of queued requests,
// the fired store timers between them, and the work of one request.
#include "Context/StoreContextManager.h"

#include "Context/SyncQueue.h"
#include "Context/SyncScopes.h"
#include "Account/BESConfigSyncManager.h"
#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "Logging/CLogSuppressThisThread.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Provider/ProviderEntry.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/RpcException.h"
#include "Rpc/UserSession.h"
#include "ScopedMapiInitialize.h"
#include "Sync/Synchronizer.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/DispatchableWait.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Rpc::E_SYNC_ABORTED;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\SyncThread.cpp";
constexpr DWORD kStartDelayMs = 4000;
constexpr DWORD kPollMs = 2000;

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false);
}

const wchar_t *NameOf(IStoreContext *context)
{
    const wchar_t *name = context ? context->GetStoreDisplayName() : nullptr;
    return name ? name : L"UNKNOWN";
}

void ReleaseEach(std::vector<IStoreContext *> &contexts)
{
    for (IStoreContext *context : contexts) {
        context->Release();
    }
    contexts.clear();
}

}  // namespace

DWORD WINAPI StoreContextManager::SyncThreadProc(LPVOID manager)
{
    g_logger.SetThreadName(L"SYNCMAIN", 1, 1, 0, L"");
    if (!manager) {
        ErrorLine(L"Korvex::Store::StoreContextManager::SyncThreadProc", __LINE__)(
            L"Invalid store context manager pointer passed to sync thread");
        return 0;
    }
    Util::ScopedMapiInitialize mapi;
    return static_cast<StoreContextManager *>(manager)->SYNCMAIN_Thread();
}

DWORD StoreContextManager::SYNCMAIN_Thread()
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(m_hSyncThreadReady);
    Sleep(kStartDelayMs);
    m_syncQueue.DispatchSyncRequests(*this);
    return 0;
}

void SyncQueue::DispatchSyncRequests(StoreContextManager &manager)
{
    HANDLE shutdown = CreateEventW(nullptr, TRUE, FALSE, L"Korvex_OutlookShutdownInitiated");
    for (bool running = true; running;) {
        if (manager.IsShuttingDown()) {
            Comment()(L"Client is shutting down -> exit SYNCMAIN");
            break;
        }
        HANDLE handles[2] = {shutdown, m_requestEvent.Handle()};
        DWORD result = MsgWaitForMultipleObjectsEx(2, handles, kPollMs, QS_ALLINPUT | QS_ALLPOSTMESSAGE,
                                                   MWMO_INPUTAVAILABLE);
        Comment()(L"dwWaitResult = %d", static_cast<int>(result));
        if (result == WAIT_OBJECT_0) {
            Comment()(L"WAIT_OBJECT_0: OL shutdown event signalled. Exiting DispatchSyncRequests()");
            ResetEvent(shutdown);
            break;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            Comment()(L"WAIT_OBJECT_1: Sync request ready");
            SyncQueueRequest request{};
            if (!TakeFirst(request) || !request.context) {
                continue;
            }
            Comment()(L"Store: '%s'", NameOf(request.context));
            HRESULT hr = S_OK;
            switch (request.type) {
            case SRT_NORMAL:
                Comment()(L"SRT_NORMAL");
                hr = manager.ProcessSyncRequest(request.context);
                Comment()(L"ProcessSyncRequest returned 0x%x", static_cast<unsigned>(hr));
                manager.SyncCountDec();
                break;
            case SRT_BES_CONFIG_SYNC:
                Comment()(L"SRT_BES_CONFIG_SYNC");
                hr = manager.ProcessBESConfigSyncRequest(request.context);
                Comment()(L"ProcessBESConfigSyncRequest returned 0x%x", static_cast<unsigned>(hr));
                break;
            case SRT_BES_CONFIG_SYNC_REQUEST_SERVER_UPDATE:
                Comment()(L"SRT_BES_CONFIG_SYNC_REQUEST_SERVER_UPDATE");
                hr = manager.ProcessBESConfigDownloadRequest(request.context);
                Comment()(L"ProcessBESDownloadSyncRequest returned 0x%x", static_cast<unsigned>(hr));
                break;
            }
            if (hr == E_SYNC_ABORTED) {
                Comment()(L"Syncer returned E_SYNC_ABORTED");
            }
            request.context->Release();
            continue;
        }
        if (result == WAIT_TIMEOUT) {
            Comment()(L"WAIT_TIMEOUT");
            manager.ProcessWaitableTimerEvents();
            continue;
        }
        Comment()(L"default: %d", static_cast<int>(result));
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                Comment()(L"WM_QUIT message: OL shutdown signalled. Exiting sync thread");
                running = false;
                break;
            }
            if (msg.message != 0) {
                Comment()(L"msg.message = 0x%x", msg.message);
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (shutdown) {
        CloseHandle(shutdown);
    }
}

HRESULT StoreContextManager::ProcessSyncRequest(IStoreContext *context)
{
    Util::ScopedMapiInitialize mapi;
    if (!context) {
        ErrorLine(L"Korvex::Store::StoreContextManager::ProcessSyncRequest", __LINE__)(L"Invalid store pointer");
        return E_FAIL;
    }
    if (context->IsPrimaryStore()) {
        StopWaitsets();
    }
    HRESULT hr = E_FAIL;
    try {
        hr = context->SyncStoreSynchronous();
    } catch (Util::C_Exception &exception) {
        Util::RethrowOriginalCException(exception);
    } catch (...) {
        // The thread runs every store's syncs: one sync that throws is a failed sync, no more.
        ErrorLine(L"Korvex::Store::StoreContextManager::ProcessSyncRequest", __LINE__)(
            L"Unexpected exception while syncing store '%s'", context->GetStoreOwnerEmail());
    }
    if (hr == E_SYNC_ABORTED) {
        Comment()(L"Sync request for store '%s' was aborted", context->GetStoreOwnerEmail());
    } else if (FAILED(hr)) {
        ErrorLine(L"Korvex::Store::StoreContextManager::ProcessSyncRequest", __LINE__)(
            L"Sync request for store '%s' failed: hResult = 0x%x", context->GetStoreOwnerEmail(),
            static_cast<unsigned>(hr));
    }
    StartWaitsets();
    return hr;
}

void StoreContextManager::ProcessWaitableTimerEvents()
{
    const bool bes = Mapi::IsBESKVX() != FALSE;
    std::vector<IStoreContext *> syncs;
    std::vector<IStoreContext *> configs;
    {
        CLogSuppressThisThread quiet;
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        for (const auto &entry : m_mapContexts) {
            IStoreContext *context = entry.second;
            if (!context || context->IsStoreClosed() || (bes && context->IsPrimaryStore())) {
                continue;
            }
            if (context->IsStoreSyncScheduled()) {
                context->AddRef();
                syncs.push_back(context);
            }
            if (bes && context->IsBESConfigSyncScheduled()) {
                context->AddRef();
                configs.push_back(context);
            }
        }
    }
    for (IStoreContext *context : syncs) {
        HRESULT hr = ProcessSyncRequest(context);
        Comment()(L"ProcessSyncRequest returned 0x%x", static_cast<unsigned>(hr));
    }
    ReleaseEach(syncs);
    for (IStoreContext *context : configs) {
        Comment()(L"Initiating BES Config Sync..");
        InitiateBESConfigSync(context->GetInnerStore(), false);
    }
    ReleaseEach(configs);
}

HRESULT StoreContextManager::ProcessBESConfigSyncRequest(IStoreContext *context)
{
    if (!context || context->IsStoreClosed()) {
        Comment()(L"Not initiating sync as the context is closed");
        return E_FAIL;
    }
    Util::ScopedMapiInitialize mapi;
    try {
        Util::AutoCriticalSection lock(context->GetBESConfigSyncLock());
        SyncInProgress syncing(context);
        Sync::BESConfigSyncManager::GetInstance()->UploadToServer(context);
    } catch (Util::C_Exception &exception) {
        Util::RethrowOriginalCException(exception);
    } catch (...) {
        ErrorLine(L"Korvex::Store::StoreContextManager::ProcessBESConfigSyncRequest", __LINE__)(
            L"Unexpected exception while uploading the BES configuration");
    }
    return S_OK;
}

HRESULT StoreContextManager::ProcessBESConfigDownloadRequest(IStoreContext *context)
{
    if (!context || context->IsStoreClosed()) {
        Comment()(L"Not initiating sync as the context is closed");
        return E_FAIL;
    }
    Util::ScopedMapiInitialize mapi;
    SyncInProgress syncing(context);
    Sync::BESConfigSyncManager::GetInstance()->DownloadFromServer(context);
    return S_OK;
}

void StoreContextManager::SyncAll(int force, int alsoGal)
{
    std::vector<IStoreContext *> contexts;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        for (const auto &entry : m_mapContexts) {
            if (entry.second) {
                entry.second->AddRef();
                contexts.push_back(entry.second);
            }
        }
    }
    if (Rpc::UserSession *session = Rpc::UserSession::GetInstance()) {
        const wchar_t *token = nullptr;
        {
            OfflineConnectAllowed allowed(session);
            try {
                token = session->AuthToken();
            } catch (const Rpc::RpcException &) {
                token = nullptr;
            }
        }
        if (!token || !*token) {
            Comment()(L"No token - aborting sync");
            // The user hears why, and every store reports the refused sync with that reason.
            session->TellSignInFailure();
            const HRESULT why = session->LastSignInResult();
            for (IStoreContext *context : contexts) {
                if (Sync::Synchronizer *synchronizer = context->GetSynchronizer()) {
                    synchronizer->RecordRunResult(FAILED(why) ? why : MAPI_E_NETWORK_ERROR);
                }
            }
            ReleaseEach(contexts);
            return;
        }
    }
    if (alsoGal) {
        IStoreContext *primary = nullptr;
        if (GetPrimaryStoreContext(m_strProfileName.c_str(), &primary) && primary) {
            primary->InitiateGalSync();
            primary->Release();
        }
    }
    const int total = static_cast<int>(contexts.size());
    for (int i = 0; i < total; ++i) {
        Comment()(L"Scheduling sync for store: %d of %d", i + 1, total);
        contexts[i]->TriggerSync(force);
    }
    ReleaseEach(contexts);
    SetNeedNonWaitsetSync(false);
}

bool StoreContextManager::InitializeStartThreads()
{
    if (GetDoneInitializeStartThreads()) {
        return true;
    }
    if (!Util::IsSyncEnabledForThisProcess()) {
        return true;
    }
    if (Mapi::IsBESKVX()) {
        if (!ProviderEntry::IsSyncEnabledForUser(m_strProfileName.c_str())) {
            Comment()(L"SYNC ENABLE - sync is not enabled for this process on this profile: %s", m_strProfileName.c_str());
            return true;
        }
        Comment()(L"SYNC ENABLE - sync is enabled for this process on this profile: %s", m_strProfileName.c_str());
    }
    if (!m_hSyncThread) {
        Comment()(L"Initializing Sync thread...");
        m_hSyncThreadReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_hSyncThread = CreateThread(nullptr, 0, &StoreContextManager::SyncThreadProc, this, 0, &m_dwSyncThreadId);
        if (!m_hSyncThread) {
            ErrorLine(L"Korvex::Store::StoreContextManager::InitializeStartThreads", __LINE__)(
                L"Failed to create sync thread. Error 0x%x", static_cast<unsigned>(GetLastError()));
            return false;
        }
        HANDLE handles[2] = {m_hSyncThreadReady, m_hSyncThread};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
            ErrorLine(L"Korvex::Store::StoreContextManager::InitializeStartThreads", __LINE__)(
                L"Failed to initialize sync thread");
            return false;
        }
        Comment()(L"Successfully initialized sync thread");
    }
    if (!StartReaperThread()) {
        return false;
    }
    SetDoneInitializeStartThreads(true);
    return true;
}

void StoreContextManager::StopSyncThread(DWORD roundMs)
{
    if (m_hSyncThread) {
        Comment()(L"Sync thread handle is not closed.");
        if (WaitForSingleObject(m_hSyncThread, 0) == WAIT_TIMEOUT) {
            Comment()(L"Sync thread is not terminated.");
            for (bool first = true;; first = false) {
                if (!first) {
                    // A sync stuck in a server call is let go.
                    std::vector<IStoreContext *> *contexts = GetStoreContextsAsVector();
                    for (IStoreContext *context : *contexts) {
                        context->CloseConnections();
                    }
                    ReleaseEach(*contexts);
                    delete contexts;
                }
                Comment()(L"Waiting for sync thread to exit.");
                PostThreadMessageW(m_dwSyncThreadId, WM_QUIT, 0, 0);
                if (Util::DispatchableWait(m_hSyncThread, roundMs, INVALID_HANDLE_VALUE) ||
                    WaitForSingleObject(m_hSyncThread, 0) != WAIT_TIMEOUT) {
                    break;
                }
            }
            if (WaitForSingleObject(m_hSyncThread, 0) == WAIT_TIMEOUT) {
                ErrorLine(L"Korvex::Store::StoreContextManager::StopSyncThread", __LINE__)(L"Sync thread still not closed");
            }
        }
        CloseHandle(m_hSyncThread);
    }
    if (m_hSyncThreadReady) {
        CloseHandle(m_hSyncThreadReady);
    }
    m_hSyncThread = nullptr;
    m_hSyncThreadReady = nullptr;
    m_dwSyncThreadId = 0;
    SetDoneInitializeStartThreads(false);
}

}  // namespace Korvex::Store
