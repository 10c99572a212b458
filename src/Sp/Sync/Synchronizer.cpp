/*
 * Sets up and tears down the synchronizer of one store, and keeps the process-wide call counters
 * and the test replacements. The constructor reads the store's entry id and profile, names the
 * cross-process lock and creates the two stop events; InitSynchronizer then keeps the profile
 * parameters and has InitFromProfileParams build the connection. Stops travel through the events:
 * the last RequestShutdown sets both by way of AbortSync, while CloseConnections sets only the
 * exchange one. m_csSynchronizer guards the user count and the replacing of the connection; the
 * counters and replacement answers belong to no instance and are mostly read and written with
 * interlocked calls.
 */
#include "Sync/Synchronizer.h"

#include <mapiutil.h>

#include <cstdarg>
#include <cwchar>

#include "Context/IStoreContext.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Rpc/KorvexConnection.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/RpcException.h"
#include "Rpc/UserInfo.h"
#include "Rpc/UserSession.h"
#include "Sync/CSyncDSDI.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

using namespace Util::LogBits;

namespace {

Synchronizer::Calls g_calls{};
// Each replacement answer is a pair: the result and a flag that says it is in force. The flag is
// needed because S_OK is itself an answer a test may set.
volatile LONG g_trySyncResult = S_OK;
volatile LONG g_trySyncReplaced = 0;
// Set by tests before any synchronizer runs, and read by the runs.
Synchronizer::Stages g_stages;
volatile LONG g_delegateHierarchyResult = S_OK;
volatile LONG g_delegateHierarchyReplaced = 0;
Synchronizer::ShutdownHook volatile g_shutdownHook = nullptr;
Synchronizer::TrySyncHook volatile g_trySyncHook = nullptr;

const wchar_t kSource[] = L"src\\Sp\\Sync\\Synchronizer.cpp";

void Count(volatile LONG &counter) { InterlockedIncrement(&counter); }

TraceVarArgs Comment() { return SynchronizerLog::Comment(); }
TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }

}  // namespace

Synchronizer::Calls Synchronizer::GetCalls()
{
    Calls copy{};
    // The structure is walked as an array of LONG, so Calls may hold nothing but LONG members,
    // with alive first. Its 44 bytes give 11 steps.
    LONG *to = &copy.alive;
    volatile LONG *from = &g_calls.alive;
    for (size_t i = 0; i < sizeof(Calls) / sizeof(LONG); ++i) {
        // Exchanging 0 for 0 changes nothing and serves as an atomic read. Each counter is exact,
        // but the copy as a whole is no single moment: others may move while the loop runs.
        to[i] = InterlockedCompareExchange(&from[i], 0, 0);
    }
    return copy;
}

void Synchronizer::ResetCalls()
{
    // The number of living objects survives the reset, because their destructors still subtract
    // from it. With two alive, a zeroed counter would end at -2.
    LONG alive = InterlockedCompareExchange(&g_calls.alive, 0, 0);
    g_calls = Calls{};
    g_calls.alive = alive;
    InterlockedExchange(&g_trySyncResult, S_OK);
    InterlockedExchange(&g_trySyncReplaced, 0);
    InterlockedExchange(&g_delegateHierarchyResult, S_OK);
    InterlockedExchange(&g_delegateHierarchyReplaced, 0);
}

void Synchronizer::SetRequestShutdownHook(ShutdownHook hook) { g_shutdownHook = hook; }

void Synchronizer::SetTrySyncHook(TrySyncHook hook) { g_trySyncHook = hook; }

void Synchronizer::SetTrySyncResult(HRESULT hr)
{
    // The result is stored before the flag, so a run that sees the flag set also finds the new
    // result.
    InterlockedExchange(&g_trySyncResult, hr);
    InterlockedExchange(&g_trySyncReplaced, 1);
}

void Synchronizer::SetInitialSyncDelegateHierarchyResult(HRESULT hr)
{
    // Same order as in SetTrySyncResult: result first, flag second.
    InterlockedExchange(&g_delegateHierarchyResult, hr);
    InterlockedExchange(&g_delegateHierarchyReplaced, 1);
}

// A failed step is logged and construction goes on, so members may stay empty: without a context
// or profile parameters the lock has no name yet, and InitSynchronizer names it later.
Synchronizer::Synchronizer(IMsgStore *innerStore)
    : m_pInnerStore(innerStore),
      m_cplSyncLock(L"m_cplSyncLock", 3000, 0)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::Synchronizer";
    CLogBlock block(AreaSync, FnCtorDtor, function, IdText());
    if (m_pInnerStore != nullptr) {
        if (!NamedProps()) {
            Error(function, __LINE__)(L"Synchronizer - could not init name props...");
        }
        // This reference is the synchronizer's own; the destructor releases it.
        m_pInnerStore->AddRef();
        LPSPropValue key = nullptr;
        const HRESULT hr = HrGetOneProp(m_pInnerStore, PR_STORE_ENTRYID, &key);
        // The tag is checked because Value.bin may be read only when the property really is the
        // binary entry id. The bytes are copied, since the buffer is freed just below.
        if (SUCCEEDED(hr) && key && key->ulPropTag == PR_STORE_ENTRYID) {
            m_storeEntryId.assign(key->Value.bin.lpb, key->Value.bin.lpb + key->Value.bin.cb);
        } else {
            Error(function, __LINE__)(L"Failed to retreive store entry id. Error 0x%x", static_cast<unsigned>(hr));
        }
        MAPIFreeBuffer(key);
    }
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to get context for store");
    }
    const wchar_t *owner = context ? context->GetStoreOwnerEmail() : nullptr;
    SetIdText(FormatText(L"p:%p Synchronizer '%s'", static_cast<void *>(this), owner ? owner : L"").substr(0, 256));
    std::wstring profile;
    if (context) {
        context->GetProfileName(profile);
    }
    IMAPISupport *support = profile.empty() ? nullptr : Rpc::UserSession::GetSupportObject(profile.c_str());
    Mapi::ProfileParams params;
    HRESULT hr = E_FAIL;
    if (!support) {
        Error(function, __LINE__)(L"Failed to get support object");
    } else {
        hr = Mapi::GetProfileParams(support, &params);
    }
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not get profile params, hr: %x", static_cast<unsigned>(hr));
    } else {
        // Both names are set only once the profile's parameters could be read. An empty
        // m_syncLockName is what tells InitSynchronizer that this step is still to be done.
        m_profileName = profile;
        NameSyncLock(profile, context.Get());
    }
    ReadMaximumAges();
    // Manual-reset and initially unset: once set, an event stays set for every later wait. An
    // auto-reset event would be used up by the first IsAbortRequested that saw it.
    m_hAbortEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hExchangeStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (Mapi::IsBESKVX()) {
        SetSyncInProgressProp(false);
    } else if (context) {
        // Started only after the events exist, because the thread uses the abort event.
        StartSingleMessageThread();
    }
    // Counted as the last step: if construction throws, the destructor does not run, and the count
    // stays balanced.
    Count(g_calls.alive);
}

void Synchronizer::NameSyncLock(const std::wstring &profile, Store::IStoreContext *context)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::NameSyncLock";
    // For a profile "Work" the name becomes KORVEX_SYNC_LOCK_Work_{...} with the owner's GUID in
    // braces. The GUID keeps stores of different owners in one profile apart; without it they
    // share the lock named by the profile alone.
    std::wstring name = L"KORVEX_SYNC_LOCK_" + profile;
    GUID owner{};
    if (context && context->GetStoreOwnerGuid(owner)) {
        // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
        wchar_t text[40] = {};
        StringFromGUID2(owner, text, 40);
        name += L"_";
        name += text;
    } else {
        Error(function, __LINE__)(L"could not get the GUID for the store owner");
    }
    Comment()(L"Creating sync lock for user '%s'", profile.c_str());
    if (!m_cplSyncLock.Init(name.c_str())) {
        Error(function, __LINE__)(L"could not init global sync lock. no global protection");
    }
    m_cplSyncLock.SetNoLog(1);
    m_syncLockName = name;
}

// A missing value gives 0. Outside the BES edition only the calendar age is read, from the current
// user's key, and m_maxInitialAge keeps its initial 0; the BES edition reads both from the
// machine's key.
void Synchronizer::ReadMaximumAges()
{
    // A value of another type reads as absent.
    auto days = [](HKEY root, const wchar_t *value) {
        DWORD data = 0;
        DWORD size = sizeof data;
        if (RegGetValueW(root, L"Software\\Korvex", value, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS) {
            data = 0;
        }
        return data;
    };
    if (!Mapi::IsBESKVX()) {
        m_maxInitialCalAge = days(HKEY_CURRENT_USER, L"MaxInitialDCalAge");
        Comment()(L"Delegate Calendar Maximum Initial age is %d days", static_cast<int>(m_maxInitialCalAge));
        return;
    }
    m_maxInitialAge = days(HKEY_LOCAL_MACHINE, L"MaxInitialAge");
    m_maxInitialCalAge = days(HKEY_LOCAL_MACHINE, L"MaxInitialCalAge");
    Comment()(L"Message Maximum Initial age is %d days", static_cast<int>(m_maxInitialAge));
    Comment()(L"Cal Cutoff Maximum Initial age is %d days", static_cast<int>(m_maxInitialCalAge));
}

Synchronizer::~Synchronizer()
{
    CLogBlock block(AreaSync, FnCtorDtor, L"Korvex::Sync::Synchronizer::~Synchronizer", IdText());
    // The threads first: they use the abort event and the store.
    StopSingleMessageThread();
    StopDSDIThread();
    // The stop event may be closed only now that its thread has been joined; closing it earlier
    // would leave the thread waiting on a dead handle.
    if (m_hSingleMessageStop) {
        CloseHandle(m_hSingleMessageStop);
    }
    delete m_pConnection;
    m_pConnection = nullptr;
    if (m_hAbortEvent != nullptr) {
        CloseHandle(m_hAbortEvent);
    }
    if (m_hExchangeStop != nullptr) {
        CloseHandle(m_hExchangeStop);
    }
    if (m_pInnerStore != nullptr) {
        m_pInnerStore->Release();
    }
    InterlockedDecrement(&g_calls.alive);
}

BOOL Synchronizer::InitSynchronizer(const Mapi::ProfileParams &params)
{
    Count(g_calls.initSynchronizer);
    // Kept before anything else, since InitFromProfileParams works from the member and not from an
    // argument.
    m_profileParams = params;
    // Without the profile's own parameters at construction the lock is named from these.
    if (m_syncLockName.empty() && !params.wsProfileName.empty()) {
        m_profileName = params.wsProfileName.c_str();
        Util::ScopedInterface<Store::IStoreContext> context = FindContext();
        NameSyncLock(m_profileName, context.Get());
    }
    InitFromProfileParams(0);
    return TRUE;
}

void Synchronizer::InitFromProfileParams(int accountInfoFlag)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::InitFromProfileParams";
    CLogBlock block(AreaSync, FnInternal, function, IdText());
    // The profile's server is the default. In the BES edition the owner's mail host replaces it,
    // but only when the account request succeeds and names one; an RpcException is logged and the
    // default stays.
    std::wstring server = m_profileParams.wsServerName.c_str();
    Util::ScopedInterface<Store::IStoreContext> context = FindContext();
    if (!context) {
        Error(function, __LINE__)(L"Failed to find context for store");
    }
    if (context && Mapi::IsBESKVX()) {
        std::wstring profile;
        context->GetProfileName(profile);
        Rpc::UserSession *session = Rpc::UserSession::GetInstance(profile.c_str());
        const wchar_t *owner = context->GetStoreOwnerEmail();
        Rpc::UserInfo info;
        try {
            if (session && owner && SUCCEEDED(session->GetUserAccountInfo(owner, info, 1, accountInfoFlag)) &&
                !info.mailHost.empty()) {
                server = info.mailHost.c_str();
            }
        } catch (const Rpc::RpcException &e) {
            Warning(function, __LINE__)(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        }
    }
    const wchar_t *owner = context ? context->GetStoreOwnerEmail() : nullptr;
    const std::wstring currentUser = owner ? owner : m_accountEmail;
    // Taken only after the account request, so callers waiting for m_csSynchronizer are not held
    // up by it.
    Util::AutoCriticalSection lock(m_csSynchronizer);
    // The old connection is destroyed here, so a pointer taken from GetConnection must not be used
    // across this call. It is set to null at once because the return for an empty server name
    // below leaves it that way.
    delete m_pConnection;
    m_pConnection = nullptr;
    m_serverName = server;
    m_accountEmail = m_profileParams.wsEmailAddress.c_str();
    m_accountDisplayName = m_profileParams.wsDisplayName.c_str();
    m_proxyAddress.clear();
    // An address is formed only for selection 4 with both parts present: host "proxy" and port
    // "8080" give "proxy:8080". In any other case the connection gets null for it.
    if (m_profileParams.nProxySelection == 4 && !m_profileParams.wsProxyServer.empty() &&
        !m_profileParams.wsProxyPort.empty()) {
        m_proxyAddress = std::wstring(m_profileParams.wsProxyServer.c_str()) + L":" + m_profileParams.wsProxyPort.c_str();
    }
    Comment()(L" - proxy settings from the user profile:");
    Comment()(L" - nProxySelection: %#x", static_cast<unsigned>(m_profileParams.nProxySelection));
    Comment()(L" - wsProxyServer: %s", m_profileParams.wsProxyServer.c_str());
    Comment()(L" - wsProxyPort: %s", m_profileParams.wsProxyPort.c_str());
    Comment()(L" - proxy (address:port): %s", m_proxyAddress.c_str());
    if (server.empty()) {
        return;
    }
    const std::wstring label = L"Synchronizer[" + IdText() + L"]";
    // Asynchronous: sync answers are read as streams while they arrive.
    m_pConnection = new Rpc::KorvexConnection(label.c_str(), server.c_str(), m_profileParams.nServerPort,
                                              m_profileParams.bUseSecureConnection, m_profileParams.nProxySelection,
                                              m_proxyAddress.empty() ? nullptr : m_proxyAddress.c_str(), TRUE);
    m_pConnection->SetProfileName(m_profileParams.wsProfileName.c_str());
    m_pConnection->SetCurrentUser(currentUser.c_str());
    m_pConnection->SetAllowConnectEvenWhenOLOffline(true);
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
    // The hook is read once into a local, so clearing it between the test and the call cannot lead
    // to a call through null.
    if (ShutdownHook hook = g_shutdownHook) {
        hook(this);
    }
    // Whether this was the last user is decided under the lock but acted on after it is released.
    // Stopping the single-message thread waits for it to end, and holding the lock meanwhile could
    // block that thread for good.
    bool last = false;
    {
        Util::AutoCriticalSection lock(m_csSynchronizer);
        // From a count of 2, the first call leaves 1 and the second reaches 0 and stops the work.
        // A further call finds 0 and changes nothing, so the count never goes negative.
        if (m_lUserCount > 0) {
            last = --m_lUserCount == 0;
        }
    }
    if (last) {
        AbortSync();
        StopSingleMessageThread();
    }
}

// Only signals and returns without waiting; work under way ends when it next looks at the events.
void Synchronizer::AbortSync()
{
    Count(g_calls.abortSync);
    if (m_hAbortEvent != nullptr) {
        SetEvent(m_hAbortEvent);
    }
    if (m_hExchangeStop != nullptr) {
        SetEvent(m_hExchangeStop);
    }
}

bool Synchronizer::IsAbortRequested()
{
    // A wait of zero milliseconds only polls. Without an event no abort can be seen, and the
    // answer is false.
    if (m_hAbortEvent == nullptr || WaitForSingleObject(m_hAbortEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    Comment()(L"Synchronizer has been requested to stop");
    return true;
}

bool Synchronizer::TestReplacesRun(HRESULT &hr)
{
    Count(g_calls.trySync);
    if (TrySyncHook hook = g_trySyncHook) {
        hook(this);
    }
    if (InterlockedCompareExchange(&g_trySyncReplaced, 0, 0) == 0) {
        return false;
    }
    // A replaced run still takes the sync lock and uses up a pending reload request.
    // ShouldReloadAccountInfo enters m_csSynchronizer inside the sync lock; code that nests the
    // two the other way round could deadlock.
    Util::AutoCrossProcessLock lock(m_cplSyncLock, TRUE);
    if (ShouldReloadAccountInfo()) {
        InterlockedExchange(&m_lReloadAccountInfo, 0);
    }
    hr = static_cast<HRESULT>(InterlockedCompareExchange(&g_trySyncResult, 0, 0));
    return true;
}

Synchronizer::Stages Synchronizer::SetTestStages(Stages stages)
{
    // The old stages are handed back so that a test can restore them. The moved-from g_stages has
    // no specified content until the next line fills it, and no lock covers the exchange.
    Stages previous = std::move(g_stages);
    g_stages = std::move(stages);
    return previous;
}

const Synchronizer::Stages &Synchronizer::TestStages() { return g_stages; }

void Synchronizer::InitiateDeltaSyncDuringInitialSync()
{
    Count(g_calls.initiateDeltaSyncDuringInitialSync);
    Util::AutoCriticalSection lock(m_csSynchronizer);
    // Wakes a delta thread that is already running and never starts one; otherwise the call is
    // only counted.
    if (m_pSyncDSDI && m_pSyncDSDI->IsRunning()) {
        m_pSyncDSDI->Wake();
    }
}

void Synchronizer::CloseConnections()
{
    Count(g_calls.closeConnections);
    Util::AutoCriticalSection lock(m_csSynchronizer);
    // Three requests may be open at once: the session's, the connection's and that of a push. Each
    // is closed if present, and the objects themselves stay.
    if (Rpc::UserSession *session = Rpc::UserSession::GetInstance(m_profileParams.wsProfileName.c_str())) {
        session->CloseRequest();
    }
    if (m_pConnection) {
        m_pConnection->CloseRequest();
    }
    if (m_pPushConnection) {
        m_pPushConnection->CloseRequest();
    }
    // The abort event is left alone, so IsAbortRequested does not turn true through this call.
    if (m_hExchangeStop != nullptr) {
        SetEvent(m_hExchangeStop);
    }
}

void Synchronizer::SetReloadAccountInfo(bool reload)
{
    Count(g_calls.setReloadAccountInfo);
    Util::AutoCriticalSection lock(m_csSynchronizer);
    InterlockedExchange(&m_lReloadAccountInfo, reload ? 1 : 0);
}

bool Synchronizer::ShouldReloadAccountInfo()
{
    Util::AutoCriticalSection lock(m_csSynchronizer);
    // Reading leaves the request pending; whoever acts on it clears it, as TestReplacesRun does.
    return InterlockedCompareExchange(&m_lReloadAccountInfo, 0, 0) != 0;
}

bool Synchronizer::TestReplacesDelegateHierarchy(HRESULT &hr)
{
    Count(g_calls.initialSyncDelegateHierarchy);
    // The flag decides, not the result, and hr is left untouched when false is returned.
    if (InterlockedCompareExchange(&g_delegateHierarchyReplaced, 0, 0) == 0) {
        return false;
    }
    hr = static_cast<HRESULT>(InterlockedCompareExchange(&g_delegateHierarchyResult, 0, 0));
    return true;
}

void Synchronizer::CreateSpecialFolders(IMsgStore *store)
{
    Count(g_calls.createSpecialFolders);
    MakeSpecialFolders(store);
}

LONG Synchronizer::GetUserCount()
{
    Util::AutoCriticalSection lock(m_csSynchronizer);
    return m_lUserCount;
}

}  // namespace Korvex::Sync
