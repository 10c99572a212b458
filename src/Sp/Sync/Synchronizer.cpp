#include "Sync/Synchronizer.h"

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Sync {

using namespace Util::LogBits;

namespace {

Synchronizer::Calls g_calls{};
volatile LONG g_trySyncResult = S_OK;
volatile LONG g_delegateHierarchyResult = S_OK;
Synchronizer::ShutdownHook volatile g_shutdownHook = nullptr;
Synchronizer::TrySyncHook volatile g_trySyncHook = nullptr;

void Count(volatile LONG &counter) { InterlockedIncrement(&counter); }

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaSync, General, nullptr, nullptr, 0, false); }

}  // namespace

Synchronizer::Calls Synchronizer::GetCalls()
{
    Calls copy{};
    LONG *to = &copy.alive;
    volatile LONG *from = &g_calls.alive;
    for (size_t i = 0; i < sizeof(Calls) / sizeof(LONG); ++i) {
        to[i] = InterlockedCompareExchange(&from[i], 0, 0);
    }
    return copy;
}

void Synchronizer::ResetCalls()
{
    LONG alive = InterlockedCompareExchange(&g_calls.alive, 0, 0);
    g_calls = Calls{};
    g_calls.alive = alive;
    InterlockedExchange(&g_trySyncResult, S_OK);
    InterlockedExchange(&g_delegateHierarchyResult, S_OK);
}

void Synchronizer::SetRequestShutdownHook(ShutdownHook hook) { g_shutdownHook = hook; }

void Synchronizer::SetTrySyncHook(TrySyncHook hook) { g_trySyncHook = hook; }

void Synchronizer::SetTrySyncResult(HRESULT hr) { InterlockedExchange(&g_trySyncResult, hr); }

void Synchronizer::SetInitialSyncDelegateHierarchyResult(HRESULT hr)
{
    InterlockedExchange(&g_delegateHierarchyResult, hr);
}

Synchronizer::Synchronizer(IMsgStore *innerStore)
    : m_pInnerStore(innerStore),
      m_cplSyncLock(L"m_cplSyncLock", 3000, INFINITE)
{
    CLogBlock block(AreaSync, FnCtorDtor, L"Korvex::Sync::Synchronizer::Synchronizer", IdText());
    if (m_pInnerStore != nullptr) {
        m_pInnerStore->AddRef();
    }
    m_hAbortEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Count(g_calls.alive);
}

Synchronizer::~Synchronizer()
{
    CLogBlock block(AreaSync, FnCtorDtor, L"Korvex::Sync::Synchronizer::~Synchronizer", IdText());
    if (m_hAbortEvent != nullptr) {
        CloseHandle(m_hAbortEvent);
    }
    if (m_pInnerStore != nullptr) {
        m_pInnerStore->Release();
    }
    InterlockedDecrement(&g_calls.alive);
}

BOOL Synchronizer::InitSynchronizer(const Mapi::ProfileParams &)
{
    Count(g_calls.initSynchronizer);
    return TRUE;
}

void Synchronizer::AddUser()
{
    Count(g_calls.addUser);
    Util::AutoCriticalSection lock(m_csSynchronizer);
    ++m_lUserCount;
}

void Synchronizer::RequestShutdown()
{
    Count(g_calls.requestShutdown);
    if (ShutdownHook hook = g_shutdownHook) {
        hook(this);
    }
    bool last = false;
    {
        Util::AutoCriticalSection lock(m_csSynchronizer);
        if (m_lUserCount > 0) {
            last = --m_lUserCount == 0;
        }
    }
    if (last) {
        AbortSync();
    }
}

void Synchronizer::AbortSync()
{
    Count(g_calls.abortSync);
    if (m_hAbortEvent != nullptr) {
        SetEvent(m_hAbortEvent);
    }
}

bool Synchronizer::IsAbortRequested()
{
    if (m_hAbortEvent == nullptr || WaitForSingleObject(m_hAbortEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    Comment()(L"Synchronizer has been requested to stop");
    return true;
}

HRESULT Synchronizer::TrySync()
{
    Count(g_calls.trySync);
    if (TrySyncHook hook = g_trySyncHook) {
        hook(this);
    }
    Util::AutoCrossProcessLock lock(m_cplSyncLock, TRUE);
    if (ShouldReloadAccountInfo()) {
        InterlockedExchange(&m_lReloadAccountInfo, 0);
    }
    return static_cast<HRESULT>(InterlockedCompareExchange(&g_trySyncResult, 0, 0));
}

void Synchronizer::InitiateDeltaSyncDuringInitialSync() { Count(g_calls.initiateDeltaSyncDuringInitialSync); }

void Synchronizer::CloseConnections() { Count(g_calls.closeConnections); }

void Synchronizer::SetReloadAccountInfo(bool reload)
{
    Count(g_calls.setReloadAccountInfo);
    InterlockedExchange(&m_lReloadAccountInfo, reload ? 1 : 0);
}

bool Synchronizer::ShouldReloadAccountInfo() { return InterlockedCompareExchange(&m_lReloadAccountInfo, 0, 0) != 0; }

HRESULT Synchronizer::InitialSyncDelegateHierarchy()
{
    Count(g_calls.initialSyncDelegateHierarchy);
    return static_cast<HRESULT>(InterlockedCompareExchange(&g_delegateHierarchyResult, 0, 0));
}

void Synchronizer::CreateSpecialFolders(IMsgStore *) { Count(g_calls.createSpecialFolders); }

LONG Synchronizer::GetUserCount()
{
    Util::AutoCriticalSection lock(m_csSynchronizer);
    return m_lUserCount;
}

}  // namespace Korvex::Sync
