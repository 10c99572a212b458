#include "Sync/GalSynchronizer.h"

#include <mutex>

#include "Account/StubCallLog.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Errors/C_Exception.h"
#include "Logging/CLogBlock.h"
#include "Logging/CLoggingTempThreadName.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/ScopedCoInitialize.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/StreamException.h"
#include "Rpc/UserSession.h"
#include "ScopedMapiInitialize.h"
#include "ScopedRegKey.h"
#include "Settings/RegUtil.h"
#include "Sync/GalSyncLog.h"
#include "Sync/GalSynchronizerImpl.h"
#include "Sync/Synchronizer.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Sync {

using namespace Util::LogBits;

namespace {

using namespace GalSyncLog;

constexpr DWORD kSecureFailure = 12175;
constexpr int kAttempts = 3;
constexpr DWORD kDefaultDeltaMinutes = 240;

std::mutex g_timingLock;
GalSynchronizer::Timing g_timing;
GalSynchronizer::TickHook volatile g_tickHook = nullptr;

// The synchroniser whose timer callback the thread is running, if any.
thread_local GalSynchronizer *t_inCallbackOf = nullptr;

bool Valid(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

// A request value of this process, consumed when it asks (REG_DWORD 1): written back as 0.
bool ConsumeRequest(HKEY key, const std::wstring &name)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value) || value != 1) {
        return false;
    }
    value = 0;
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    return true;
}

}  // namespace

GalSynchronizer::Timing GalSynchronizer::SetTiming(const Timing &timing)
{
    std::lock_guard<std::mutex> guard(g_timingLock);
    Timing previous = g_timing;
    g_timing = timing;
    return previous;
}

void GalSynchronizer::SetTickHookForTesting(TickHook hook) { g_tickHook = hook; }

GalSynchronizer::Timing GalSynchronizer::GetTiming()
{
    std::lock_guard<std::mutex> guard(g_timingLock);
    return g_timing;
}

GalSynchronizer::GalSynchronizer(IMAPIProp *innerStore)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::GalSynchronizer";
    CLogBlock block(AreaSync, FnCtorDtor, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> context;
    IMsgStore *store = nullptr;
    if (innerStore && SUCCEEDED(innerStore->QueryInterface(IID_IMsgStore, reinterpret_cast<void **>(&store)))) {
        Store::g_StoreContextManager.GetContextForStore(store, context.Out(), 0);
        store->Release();
    }
    const wchar_t *owner = context ? context->GetStoreOwnerEmail() : nullptr;
    if (context) {
        SetIdText(FormatText(L"p:%p GALSync %s", static_cast<void *>(this), owner ? owner : L"").substr(0, 256));
    } else {
        Error(function, __LINE__)(L"Failed to get context for store");
        SetIdText(L"GALSync");
    }
    m_pImpl = std::make_unique<GalSynchronizerImpl>(innerStore, IdText());
    StubCallLog::Born("GalSynchronizer");
}

GalSynchronizer::~GalSynchronizer()
{
    CLogBlock block(AreaSync, FnCtorDtor, L"Korvex::Sync::GalSynchronizer::~GalSynchronizer", IdText());
    // The timers first: a callback still running ends before anything it uses goes.
    DeleteTimers();
    m_pImpl.reset();
    StubCallLog::Died("GalSynchronizer");
}

ULONG GalSynchronizer::Release()
{
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count != 0) {
        return static_cast<ULONG>(count);
    }
    if (t_inCallbackOf == this) {
        // The destructor waits for this very callback: it runs elsewhere.
        HANDLE thread = CreateThread(nullptr, 0, DeferredDelete, this, 0, nullptr);
        if (thread) {
            CloseHandle(thread);
            return 0;
        }
        Error(L"Korvex::Sync::GalSynchronizer::Release", __LINE__)(
            L"could not hand the synchroniser's deletion on, error %u; it is kept",
            static_cast<unsigned>(GetLastError()));
        return 0;
    }
    delete this;
    return 0;
}

DWORD WINAPI GalSynchronizer::DeferredDelete(LPVOID parameter)
{
    delete static_cast<GalSynchronizer *>(parameter);
    return 0;
}

bool GalSynchronizer::AddRefIfAlive()
{
    LONG count = InterlockedCompareExchange(&m_lRefCount, 0, 0);
    while (count > 0) {
        const LONG seen = InterlockedCompareExchange(&m_lRefCount, count + 1, count);
        if (seen == count) {
            return true;
        }
        count = seen;
    }
    return false;
}

void GalSynchronizer::InitGalSync(const Mapi::ProfileParams &params)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::InitGalSync";
    CLogBlock block(AreaSync, FnInternal, function, IdText());
    StubCallLog::Record("GalSynchronizer::InitGalSync");
    GalSynchronizerImpl &impl = *m_pImpl;
    Util::AutoCriticalSection run(impl.m_csRun, TRUE);
    if (run.Left()) {
        Comment()(L"Failed to grab the GAL sync lock. A GAL sync is in progress. Not attempting to initialize the GAL");
    } else {
        Comment()(L"Successfully grabbed the GAL sync lock. Initializing the GAL synchronizer now");
        impl.m_profileParams = params;
        if (!impl.m_bGalLockReady && !params.wsProfileName.empty()) {
            impl.NameGalLock(params.wsProfileName.c_str());
        }
        impl.MakeConnection();
        if (!impl.m_hStopEvent) {
            impl.m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        run.Leave();
    }
    // The effective period is kept per user, where the log settings program shows it.
    Util::RegUtil reg(L"GalDeltaSync", KEY_ALL_ACCESS, 1);
    if (reg.Status() != 0) {
        Error(function, __LINE__)(L"could not open the settings key to copy GalDeltaSync: %d",
                                  static_cast<int>(reg.Status()));
        return;
    }
    DWORD minutes = kDefaultDeltaMinutes;
    DWORD size = sizeof(minutes);
    reg.QueryValue(reinterpret_cast<BYTE *>(&minutes), &size);
    reg.SetValue(minutes);
    // Without a server nothing could run: there is nothing to poll for.
    if (!impl.m_pConnection) {
        Error(function, __LINE__)(L"no GAL connection: the GAL timers are not started");
        return;
    }
    CreateTimers(minutes ? minutes : kDefaultDeltaMinutes);
}

void GalSynchronizer::CreateTimers(DWORD minutes)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::CreateTimers";
    const Timing timing = GetTiming();
    // Both timers are timers of the process's default queue, whose one thread serves them all: a
    // synchroniser adds no thread of its own.
    if (Mapi::IsBESKVX() && !Valid(m_hGalSyncTimer)) {
        m_hGalSyncTimerQueue = nullptr;
        if (!CreateTimerQueueTimer(&m_hGalSyncTimer, m_hGalSyncTimerQueue, GalSyncTimerProc, this, timing.deltaFirstMs,
                                   minutes * timing.minuteMs, WT_EXECUTEDEFAULT)) {
            Error(function, __LINE__)(L"could not create the GAL delta timer: %u", static_cast<unsigned>(GetLastError()));
            m_hGalSyncTimer = INVALID_HANDLE_VALUE;
            m_hGalSyncTimerQueue = INVALID_HANDLE_VALUE;
        }
    }
    if (!Valid(m_hForceGalSyncTimer)) {
        m_hForceGalSyncTimerQueue = nullptr;
        if (!CreateTimerQueueTimer(&m_hForceGalSyncTimer, m_hForceGalSyncTimerQueue, ForceGalSyncTimerProc, this,
                                   timing.pollFirstMs, timing.pollPeriodMs, WT_EXECUTEDEFAULT)) {
            Error(function, __LINE__)(L"could not create the GAL request timer: %u", static_cast<unsigned>(GetLastError()));
            m_hForceGalSyncTimer = INVALID_HANDLE_VALUE;
            m_hForceGalSyncTimerQueue = INVALID_HANDLE_VALUE;
        }
    }
}

void GalSynchronizer::DeleteTimers()
{
    struct Pair {
        HANDLE &queue;
        HANDLE &timer;
    } pairs[] = {{m_hGalSyncTimerQueue, m_hGalSyncTimer}, {m_hForceGalSyncTimerQueue, m_hForceGalSyncTimer}};
    for (Pair &pair : pairs) {
        // Waits for a callback of the timer that is running.
        if (Valid(pair.timer)) {
            DeleteTimerQueueTimer(pair.queue, pair.timer, INVALID_HANDLE_VALUE);
        }
        if (Valid(pair.queue)) {
            DeleteTimerQueueEx(pair.queue, INVALID_HANDLE_VALUE);
        }
        pair.queue = INVALID_HANDLE_VALUE;
        pair.timer = INVALID_HANDLE_VALUE;
    }
}

bool GalSynchronizer::RequestStartup(BOOL full, BOOL manual, BOOL throttleRetry)
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::RequestStartup";
    CLogBlock block(AreaSync, FnInternal, function, IdText());
    StubCallLog::Record("GalSynchronizer::RequestStartup");
    if (Rpc::gConnMgr.IsOffline()) {
        Comment()(L"GALSync suppressed because Outlook is offline");
        return true;
    }
    GalSynchronizerImpl &impl = *m_pImpl;
    Util::AutoCriticalSection run(impl.m_csRun, TRUE);
    if (run.Left() || impl.IsWorkerRunning()) {
        Comment()(L"GALSync already in progress");
        return false;
    }
    if (impl.m_hThread) {
        CloseHandle(impl.m_hThread);
        impl.m_hThread = nullptr;
    }
    impl.m_bSyncEntireGAL = full == 1;
    impl.m_bManual = manual == 1;
    impl.m_bThrottleRetry = throttleRetry != 0;
    // The worker holds its own reference for as long as it runs.
    AddRef();
    DWORD threadId = 0;
    impl.m_hThread = CreateThread(nullptr, 0, GalSyncThreadProc, this, 0, &threadId);
    if (!impl.m_hThread) {
        Error(function, __LINE__)(L"could not create the GAL sync thread: %u", static_cast<unsigned>(GetLastError()));
        Release();
        return true;
    }
    Comment()(L"GalSynchronizer::RequestStartup created thread %p (#%d)", impl.m_hThread, static_cast<int>(threadId));
    return true;
}

void GalSynchronizer::SyncGAL(BOOL full, BOOL manual, BOOL throttleRetry)
{
    StubCallLog::Record("GalSynchronizer::SyncGAL");
    HANDLE stop = m_pImpl->m_hStopEvent;
    if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
        Comment()(L"StopEvent signaled...time to exit");
        Comment()(L"GALSync is stopping - ignoring request to start another");
        return;
    }
    RequestStartup(full, manual, throttleRetry);
}

void GalSynchronizer::StopGalSync()
{
    StubCallLog::Record("GalSynchronizer::StopGalSync");
    if (m_pImpl->m_hStopEvent) {
        SetEvent(m_pImpl->m_hStopEvent);
    }
}

HANDLE GalSynchronizer::GetGalSyncThreadHandle() const { return m_pImpl->m_hThread; }

bool GalSynchronizer::IsStopRequested() const { return m_pImpl->IsStopRequested(); }

void GalSynchronizer::CloseConnections()
{
    StubCallLog::Record("GalSynchronizer::CloseConnections");
    if (m_pImpl->m_pConnection) {
        m_pImpl->m_pConnection->CloseRequest();
    }
}

bool GalSynchronizer::RequestShutdown()
{
    CLogBlock block(AreaSync, FnInternal, L"Korvex::Sync::GalSynchronizer::RequestShutdown", IdText());
    StubCallLog::Record("GalSynchronizer::RequestShutdown");
    GalSynchronizerImpl &impl = *m_pImpl;
    if (impl.m_hStopEvent) {
        SetEvent(impl.m_hStopEvent);
    }
    if (impl.m_hThread) {
        WaitForSingleObject(impl.m_hThread, GetTiming().shutdownWaitMs);
        CloseHandle(impl.m_hThread);
        impl.m_hThread = nullptr;
    }
    return true;
}

DWORD WINAPI GalSynchronizer::GalSyncThreadProc(LPVOID parameter)
{
    g_logger.SetThreadName(L"GALSYNC ", 1, 1, 0, L"");
    auto *self = static_cast<GalSynchronizer *>(parameter);
    if (!self) {
        return 0;
    }
    try {
        self->RunWorker();
    } catch (...) {
        Error(L"Korvex::Sync::GalSynchronizer::GalSyncThreadProc", __LINE__)(L"GAL sync thread ended by an exception");
    }
    self->Release();
    return 0;
}

void GalSynchronizer::RunWorker()
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::GalSyncThreadProc";
    CLogBlock block(AreaSync, FnInternal, function, IdText());
    if (!m_pImpl) {
        return;
    }
    GalSynchronizerImpl &impl = *m_pImpl;
    struct GalLock {
        Util::CrossProcessLock *lock = nullptr;
        ~GalLock()
        {
            if (lock) {
                lock->ReleaseCrossProcessLock();
            }
        }
    } held;
    // Without a named lock the run goes on unprotected.
    if (impl.m_bGalLockReady) {
        if (!impl.m_cplGalSyncLock.GetCrossProcessLockEx(0)) {
            Warning(function, __LINE__)(L"GalSync already in progress for this profile");
            return;
        }
        held.lock = &impl.m_cplGalSyncLock;
    }
    // The requests and the answers' readers are COM objects.
    Util::ScopedCoInitialize com(COINIT_APARTMENTTHREADED);
    Util::ScopedMapiInitialize mapi;
    bool ran = false;
    for (int attempt = 0; attempt < kAttempts && !ran; ++attempt) {
        try {
            Util::ScopedInterface<Store::IStoreContext> context = impl.FindContext();
            if (!context) {
                Error(function, __LINE__)(L"Failed to get context for store");
                return;
            }
            std::wstring profile;
            context->GetProfileName(profile);
            int supported = FALSE;
            const HRESULT hr = Rpc::UserSession::IsServerVersionSupported(profile.c_str(), supported);
            if (!supported) {
                if (SUCCEEDED(hr)) {
                    Warning(function, __LINE__)(L"SERVER VERSION IS TOO OLD. EXITING");
                }
                return;
            }
            if (Rpc::UserSession::GetAuthStatus(profile.c_str()) == Rpc::UserSession::kAuthEnded) {
                Warning(function, __LINE__)(L"User Login error, EXITING");
                return;
            }
            Util::AutoCriticalSection run(impl.m_csRun);
            impl.GALSyncLoop();
            ran = true;
        } catch (const Rpc::AccountServiceException_MAINTENANCE_MODE &e) {
            Error(function, __LINE__)(L"Response is soap error exception (%s).", e.ExcepText());
            impl.ReportOutOfService();
            return;
        } catch (const Rpc::SoapFaultResponse &e) {
            Error(function, __LINE__)(L"Response is SoapFaultResponse (%s).", e.ExcepText());
        } catch (const Rpc::StreamException &) {
            return;
        } catch (const Rpc::RpcException &e) {
            if (e.ExcepNum() == kSecureFailure) {
                Error(function, __LINE__)(L"Caught cert error");
            }
            Rpc::Connection *transport = impl.m_pConnection ? impl.m_pConnection->GetConnection() : nullptr;
            if (!transport || !transport->IsTrusted()) {
                Error(function, __LINE__)(L"Aborting GalSync because cert not trusted");
                return;
            }
            Rpc::HandleConnectionFailure(MessageBoxOwner(), e);
        }
    }
    if (ran && Mapi::IsBESKVX() && impl.m_bSyncEntireGAL) {
        Comment()(L"Compacting KDB");
        impl.CompactKDB();
        Comment()(L"Done Compacting KDB");
    }
}

void GalSynchronizer::RunTimerCallback(void (GalSynchronizer::*tick)())
{
    if (!AddRefIfAlive()) {
        return;
    }
    GalSynchronizer *outer = t_inCallbackOf;
    t_inCallbackOf = this;
    try {
        if (TickHook hook = g_tickHook) {
            hook(this);
        }
        (this->*tick)();
    } catch (const Util::C_Exception &) {
        // Released while the thread still counts as this callback's: the deletion goes elsewhere.
        Release();
        t_inCallbackOf = outer;
        throw;
    } catch (...) {
        Error(L"Korvex::Sync::GalSynchronizer::RunTimerCallback", __LINE__)(L"a GAL timer tick ended by an exception");
    }
    Release();
    t_inCallbackOf = outer;
}

VOID CALLBACK GalSynchronizer::GalSyncTimerProc(PVOID parameter, BOOLEAN)
{
    if (auto *self = static_cast<GalSynchronizer *>(parameter)) {
        self->RunTimerCallback(&GalSynchronizer::OnGalSyncTimer);
    }
}

VOID CALLBACK GalSynchronizer::ForceGalSyncTimerProc(PVOID parameter, BOOLEAN)
{
    if (auto *self = static_cast<GalSynchronizer *>(parameter)) {
        self->RunTimerCallback(&GalSynchronizer::OnCheckForceGalSyncTimer);
    }
}

void GalSynchronizer::OnGalSyncTimer()
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::OnGalSyncTimer";
    CLoggingTempThreadName name(1, L"GALSYNCT", 0);
    if (!m_pImpl) {
        return;
    }
    if (Mapi::GetGALSyncMode() != 0) {
        Comment()(L"Automatic GAL syncing is disabled");
        return;
    }
    Util::ScopedInterface<IMAPIFolder> gal(
        Mapi::GetKorvexFolder(m_pImpl->m_pStore, const_cast<wchar_t *>(L"Global Address List")));
    if (!gal) {
        Error(function, __LINE__)(L"GAL folder does not exist");
        return;
    }
    const bool synced = IsGALInitialSynced(gal.Get());
    Comment()(synced ? L"GAL has already been initial synced" : L"launching initial sync of the GAL");
    SyncGAL(synced ? FALSE : TRUE, FALSE, FALSE);
}

void GalSynchronizer::OnCheckForceGalSyncTimer()
{
    const wchar_t *function = L"Korvex::Sync::GalSynchronizer::OnCheckForceGalSyncTimer";
    CLoggingTempThreadName name(1, L"GALSYNCF", 0);
    if (!m_pImpl) {
        Comment()(L"pSync = NULL || pSync->m_pImpl = NULL");
        return;
    }
    GalSynchronizerImpl &impl = *m_pImpl;
    {
        // A run in progress leaves every request pending until it has ended.
        Util::AutoCriticalSection run(impl.m_csRun, TRUE);
        if (run.Left() || impl.IsWorkerRunning()) {
            return;
        }
    }
    HKEY raw = nullptr;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &raw);
    if (opened != ERROR_SUCCESS) {
        Error(function, __LINE__)(L"Error opening registry key - %s", L"HKEY_CURRENT_USER\\Software\\Korvex");
        return;
    }
    Util::ScopedRegKey key(raw);
    const std::wstring executable = GalSynchronizerImpl::ExecutableName();
    const bool full = ConsumeRequest(key.Get(), L"ForceGalSync_" + executable);
    if (full) {
        Comment()(L"User has initiated GAL sync for the process %s", executable.c_str());
        SyncGAL(TRUE, TRUE, FALSE);
    }
    if (ConsumeRequest(key.Get(), L"ForceGalSyncDelta_" + executable)) {
        Comment()(L"User has initiated delta GAL sync for the process %s", executable.c_str());
        if (full) {
            Comment()(L"Delta request ignored.");
        } else {
            SyncGAL(FALSE, TRUE, FALSE);
        }
    }
    bool retryFull = false;
    if (impl.IsThrottleRetryDue(retryFull)) {
        Comment()(L"Retrying previously throttled sync");
        SyncGAL(retryFull ? TRUE : FALSE, TRUE, TRUE);
    }
}

}  // namespace Korvex::Sync
