#include "Context/StoreContextManager.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <cwctype>

#include "Sync/GalSynchronizer.h"
#include "Base/Guid.h"
#include "Com/COMReentrancyPreventer.h"
#include "Context/CAppointmentStoreAdviseSink.h"
#include "Context/OutlookOfflineState.h"
#include "Context/StoreContext.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Environment/StoreFileDeletion.h"
#include "IdMap/CKeywordsUpdater.h"
#include "IdMap/IdMapper.h"
#include "Logging/CLogBlock.h"
#include "Logging/CLogSuppressThisThread.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "Pool/CPriorityThreadPool.h"
#include "Provider/KorvexMsgStore.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"
#include "Settings/RegUtil.h"
#include "Sync/ChangeManager.h"
#include "Sync/Synchronizer.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/DispatchableWait.h"
#include "Ui/Progress/ProgressMonitorDlg.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Util::ScopedInterface;

StoreContextManager g_StoreContextManager;

namespace {

// QueueSync calls that queued a request since the library was loaded; never decreased.
volatile LONG g_lQueuedSyncs = 0;

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StoreContextManager.cpp";
constexpr const wchar_t kLockPrefix[] = L"KORVEX_CREATE_STORE_ENTRY_ID_";
constexpr const wchar_t kSyncPreventPrefix[] = L"PREVENT_SYNC_CALLS__";
constexpr DWORD kThreadStopWaitMs = 50000;
constexpr DWORD kThreadCloseWaitMs = 5000;

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

TraceVarArgs WarningLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Warning, kSource, function, line, false);
}

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false);
}

bool EqualNoCase(const wchar_t *a, const wchar_t *b)
{
    if (!a || !b) {
        return false;
    }
    for (; *a && *b; ++a, ++b) {
        if (std::towlower(*a) != std::towlower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

const wchar_t *DisplayName(IStoreContext *context)
{
    const wchar_t *name = context ? context->GetStoreDisplayName() : nullptr;
    return name ? name : L"UNKNOWN";
}

std::wstring ProfileOf(IStoreContext *context)
{
    std::wstring profile;
    context->GetProfileName(profile);
    return profile;
}

bool EnableAppDump()
{
    Util::RegUtil reg(L"Logging", KEY_READ, 1);
    if (reg.Status() != ERROR_SUCCESS || reg.OpenKey(nullptr) != ERROR_SUCCESS) {
        return false;
    }
    reg.SetName(L"EnableAppDump");
    reg.SetType(REG_DWORD);
    DWORD value = 0;
    DWORD size = sizeof(value);
    return reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size) == ERROR_SUCCESS && value != 0;
}

void ReleaseAll(std::vector<IStoreContext *> &contexts)
{
    for (IStoreContext *context : contexts) {
        context->Release();
    }
    contexts.clear();
}

const wchar_t kHyphens[] = L"---------------------------------------------------------";
const wchar_t kPluses[] = L"++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++";

}  // namespace

std::wstring MakeCreateStoreEntryIdLockName(const wchar_t *profileName)
{
    return std::wstring(kLockPrefix) + (profileName ? profileName : L"");
}

AutoFreeStoreContextVector::~AutoFreeStoreContextVector()
{
    if (!m_pContexts) {
        ErrorLine(L"Korvex::Store::AutoFreeStoreContextVector::~AutoFreeStoreContextVector", __LINE__)(
            L"ERROR - null store context vector.");
        return;
    }
    Comment()(L"%d store contexts to release.", static_cast<int>(m_pContexts->size()));
    ReleaseAll(*m_pContexts);
}

StoreContextManager::StoreContextManager()
    : m_csStoreContextMgr(L"m_csStoreContextMgr", 1000),
      m_csWaitSetConnection(L"m_csWaitSetConnection", 2000),
      m_storeSinkFactory(&CAppointmentStoreAdviseSink::Create)
{
    m_hHarnessEventSyncStarted = CreateEventW(nullptr, TRUE, FALSE, L"KorvexHarness_SyncStartedEvent");
    if (m_hHarnessEventSyncStarted) {
        Comment()(L"CREATED m_hHarnessEventSyncStarted UNSIGNALLED");
    }
    m_hHarnessEventSyncComplete = CreateEventW(nullptr, TRUE, TRUE, L"KorvexHarness_SyncCompleteEvent");
    if (m_hHarnessEventSyncComplete) {
        Comment()(L"CREATED m_hHarnessEventSyncComplete SIGNALLED");
    }
}

StoreContextManager::~StoreContextManager()
{
    SetIsShuttingDown(true);
    m_bDestructing = true;
    if (m_hSyncPreventEvent) {
        CloseHandle(m_hSyncPreventEvent);
    }
    if (m_hHarnessEventSyncStarted) {
        CloseHandle(m_hHarnessEventSyncStarted);
        Comment()(L"DESTROYED m_hHarnessEventSyncStarted");
    }
    if (m_hHarnessEventSyncComplete) {
        CloseHandle(m_hHarnessEventSyncComplete);
        Comment()(L"DESTROYED m_hHarnessEventSyncComplete");
    }
    // Contexts still registered at unload are not released: their stores may be gone.
}

void StoreContextManager::DeferredCtor()
{
    Util::AutoCriticalSection lock(m_csDeferredCtor);
    m_bDeferredCtorDone = 1;
}

bool StoreContextManager::InitStoreContextManager()
{
    m_bUninitialized = false;
    if (!Mapi::IsBESKVX()) {
        return true;
    }
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        if (FAILED(StartBesServices())) {
            return false;
        }
    }
    if (Util::IsBESKVX()) {
        CreateWaitSetMgr();
    }
    return true;
}

void StoreContextManager::CloseLogonThreadHandles()
{
    for (HANDLE *handle : {&m_hLogonThread, &m_hLogonRequestEvent, &m_hLogonStopEvent}) {
        if (*handle) {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
    m_dwLogonThreadId = 0;
}

bool StoreContextManager::UninitStoreContextManager()
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::UninitStoreContextManager";
    CLogBlock block(AreaGeneral, FnInternal, function, std::wstring());
    if (m_bUninitialized) {
        Comment()(L"StoreContextManager already uninitialized");
        return false;
    }
    ReleaseStoreLogonSessionWithHandler();
    CleanupAdviseSinks();
    UnpatchAddrBookWithHandler(false);
    StopSyncThread();
    if (m_hLogonThread) {
        Comment()(L"Store logon thread handle is not closed.");
        if (WaitForSingleObject(m_hLogonThread, 0) != WAIT_OBJECT_0) {
            Comment()(L"Store logon thread is not terminated.");
            Comment()(L"Waiting for store logon thread to exit.");
            if (m_hLogonStopEvent) {
                SetEvent(m_hLogonStopEvent);
            }
            Util::DispatchableWait(m_hLogonThread, INFINITE, INVALID_HANDLE_VALUE);
        }
    }
    CloseLogonThreadHandles();
    StopConnectionStateThread();
    Mapi::NamedPropsManager::Cleanup();
    StopReaperThread();
    const bool agent = Util::GetApplicationType() == Util::AppTypeBlackBerryAgent;
    if (agent) {
        StopJobPrototype();
    }
    DestroyWaitSetMgr();
    Rpc::UserSession::ReleaseSupportObjects();
    Rpc::UserSession::ReleaseSharedSessions();
    const Util::MessagingAppType app = Util::GetApplicationType();
    if (Util::GetCOMType() != Util::COM_TYPE_None && app != Util::AppTypeRunDll32 && app != Util::AppTypeDllHost) {
        CoFreeUnusedLibraries();
    }
    if (agent && m_pool) {
        m_pool->Stop();
    }
    RemoveAllStoreLogons();
    m_bUninitialized = true;
    SetDoneInitializeStartThreads(false);
    return true;
}

void StoreContextManager::OnOutlookStartupComplete()
{
    CLogBlock block(AreaGeneral, FnAPI, L"Korvex::Store::StoreContextManager::OnOutlookStartupComplete",
                    std::wstring());
    if (Mapi::IsBESKVX()) {
        InitializeStartThreads();
    } else {
        Util::DeleteOldStoreFiles();
    }
    m_startWaitsetsScheduler.ScheduleStartWaitSets();
}

void StoreContextManager::OnShutdown_()
{
    CLogBlock block(AreaGeneral, FnAPI, L"Korvex::Store::StoreContextManager::OnShutdown_", std::wstring());
    SetIsShuttingDown(true);
    m_bSyncThreadStoppedByShutdown.Set(m_hSyncThread != nullptr);
    DeleteAllSyncRequests();
    StopAllStoreContextsSynchronizing();
    DestroyWaitSetMgr();
    UninitIDMappers();
    if (HANDLE shutdown = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Korvex_OutlookShutdownInitiated")) {
        Comment()(L"Signalling Korvex_OutlookShutdownInitiated shutdown event");
        SetEvent(shutdown);
        CloseHandle(shutdown);
    }
    if (Util::ProgressMonitorDlg *monitor = Util::ProgressMonitorDlg::GetInstance(false)) {
        Comment()(L"Shutting down progress dialog");
        monitor->ShutDown();
    }
}

// A cancelled shutdown restores syncing: the flag is cleared (a restarted sync thread would
// otherwise leave its loop at once), SYNCMAIN comes back when the shutdown ended it, and the
// waitsets start again.
void StoreContextManager::OnAbortShutdown_()
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::OnAbortShutdown_";
    CLogBlock block(AreaGeneral, FnAPI, function, std::wstring());
    SetIsShuttingDown(false);
    if (!Util::IsSyncEnabledForThisProcess()) {
        return;
    }
    // A shutdown event still signalled would end the restarted sync loop at once.
    if (HANDLE shutdown = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Korvex_OutlookShutdownInitiated")) {
        ResetEvent(shutdown);
        CloseHandle(shutdown);
    }
    Comment()(L"m_hSyncThread: %d", static_cast<int>(reinterpret_cast<INT_PTR>(m_hSyncThread)));
    const bool ended = m_hSyncThread && WaitForSingleObject(m_hSyncThread, 0) != WAIT_TIMEOUT;
    if (ended || (!m_hSyncThread && m_bSyncThreadStoppedByShutdown.Get())) {
        Comment()(L"Reinitializing Sync thread");
        if (m_hSyncThread) {
            CloseHandle(m_hSyncThread);
            m_hSyncThread = nullptr;
        }
        if (!m_hSyncThreadReady) {
            m_hSyncThreadReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        m_hSyncThread = CreateThread(nullptr, 0, &StoreContextManager::SyncThreadProc, this, 0, &m_dwSyncThreadId);
        if (!m_hSyncThread) {
            ErrorLine(function, __LINE__)(L"Failed to create sync thread. Error 0x%x",
                                          static_cast<unsigned>(GetLastError()));
            return;
        }
        HANDLE handles[2] = {m_hSyncThreadReady, m_hSyncThread};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
            Comment()(L"Successfully reinitialized sync thread");
            SetDoneInitializeStartThreads(true);
        } else {
            ErrorLine(function, __LINE__)(L"Failed to initialize sync thread");
        }
    } else {
        Comment()(L"Sync thread already running -> no need to restart");
    }
    m_bSyncThreadStoppedByShutdown.Set(false);
    StartWaitsets();
}

void StoreContextManager::LockedFlag::Set(bool value)
{
    Util::AutoCriticalSection lock(m_cs);
    m_bValue = value;
}

bool StoreContextManager::LockedFlag::Get()
{
    Util::AutoCriticalSection lock(m_cs);
    return m_bValue;
}

void StoreContextManager::SetIsShuttingDown(bool on) { m_bShuttingDown.Set(on); }
bool StoreContextManager::IsShuttingDown() { return m_bShuttingDown.Get(); }
void StoreContextManager::SetNeedNonWaitsetSync(bool on) { m_bNeedNonWaitsetSync.Set(on); }
bool StoreContextManager::GetNeedNonWaitsetSync() { return m_bNeedNonWaitsetSync.Get(); }
void StoreContextManager::SetDoneInitializeStartThreads(bool on) { m_bDoneInitializeStartThreads.Set(on); }
bool StoreContextManager::GetDoneInitializeStartThreads() { return m_bDoneInitializeStartThreads.Get(); }

StoreContextManager::StoreKey StoreContextManager::EntryId(IMAPIProp *object)
{
    StoreKey key;
    if (!object) {
        return key;
    }
    CLogSuppressThisThread quiet;
    SizedSPropTagArray(1, tags) = {1, {PR_STORE_ENTRYID}};
    ULONG count = 0;
    SPropValue *values = nullptr;
    HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    if (hr == S_OK && values && count == 1 && values[0].ulPropTag == PR_STORE_ENTRYID && values[0].Value.bin.lpb) {
        key.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    if (values) {
        Mapi::Memory::FreeBuffer(values);
    }
    return key;
}

StoreContextManager::StoreKey StoreContextManager::EntryId(const SBinary &entryId)
{
    if (!entryId.lpb || entryId.cb == 0) {
        return StoreKey();
    }
    return StoreKey(entryId.lpb, entryId.lpb + entryId.cb);
}

bool StoreContextManager::SetupContextForStore(IMsgStore *store, IMsgStore *innerStore, const wchar_t *profileName)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::SetupContextForStore";
    CLogBlock block(AreaGeneral, FnInternal, function, std::wstring());
    if (!innerStore) {
        ErrorLine(function, __LINE__)(L"Invalid store pointer");
        return false;
    }
    if (profileName) {
        m_strProfileName = profileName;
    } else {
        ErrorLine(function, __LINE__)(L"Invalid profile name passed in\n");
    }
    InitStoreContextManager();
    StoreKey key = EntryId(innerStore);
    // Stores without a readable entry id would all share the empty key.
    if (key.empty()) {
        ErrorLine(function, __LINE__)(L"Could not read PR_STORE_ENTRYID of the store: no context is set up");
        return false;
    }
    IMsgStore *sinkStore = nullptr;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        auto found = m_mapContexts.find(key);
        if (found != m_mapContexts.end() && found->second) {
            Comment()(L"Context for store already exists. Incrementing refcount");
            found->second->AddRef();
            return true;
        }
        Comment()(L"Context for store not found. Allocating new contex");
        IStoreContext *context = new StoreContext(store, innerStore);
        context->AddRef();
        m_mapContexts[key] = context;
        sinkStore = innerStore;
    }
    const Util::MessagingAppType app = Util::GetApplicationType();
    if (app == Util::AppTypeOutlook && m_storeSinkFactory && EnableAppDump()) {
        if (IUnknown *sink = m_storeSinkFactory(sinkStore)) {
            Util::AutoCriticalSection lock(m_csStoreContextMgr);
            m_listStoreSinks.push_back(sink);
        }
    }
    if (app != Util::AppTypeSearchProtocolHost) {
        // This process records changes of the store from now on; a marker of its own tells a later
        // reader whether it ended without its clean teardown.
        Sync::ChangeManager(innerStore).OpenRecordingSession();
        Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(innerStore);
        if (!names) {
            ErrorLine(function, __LINE__)(L"could not obtain named props...");
        } else {
            SPropValue *value = nullptr;
            HRESULT hr = HrGetOneProp(innerStore,
                                      NAMED_PROP(Mapi::NamedProps::PR_KORVEX_KVX_VERSION_HISTORY, PT_BINARY, names), &value);
            if (SUCCEEDED(hr) && value) {
                std::string history(reinterpret_cast<const char *>(value->Value.bin.lpb), value->Value.bin.cb);
                Comment()(L"KVX Version history: %hs", history.c_str());
            } else {
                ErrorLine(function, __LINE__)(L"could not get PR_KORVEX_KVX_VERSION_HISTORY. hr=0x%08x",
                                              static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
            }
            Mapi::Memory::FreeBuffer(value);
        }
    }
    return true;
}

bool StoreContextManager::GetContextFromMap(const StoreKey &key, IStoreContext **out, int alsoClosed)
{
    if (key.empty()) {
        return false;
    }
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    IStoreContext *context = nullptr;
    auto found = m_mapContexts.find(key);
    if (found != m_mapContexts.end()) {
        context = found->second;
    }
    if (!context && alsoClosed) {
        auto closed = m_mapClosedStores.find(key);
        if (closed != m_mapClosedStores.end()) {
            context = closed->second;
        }
    }
    if (!context) {
        return false;
    }
    context->AddRef();
    *out = context;
    return true;
}

bool StoreContextManager::GetContextForStore(const StoreKey &key, IStoreContext **out, int alsoClosed)
{
    if (!out) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid return pointer");
        return false;
    }
    return GetContextFromMap(key, out, alsoClosed);
}

bool StoreContextManager::GetContextForStore(IMAPIProp *store, IStoreContext **out, int alsoClosed)
{
    if (!out) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid return pointer");
        return false;
    }
    if (!store) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid IMAPIProp pointer");
        return false;
    }
    return GetContextFromMap(EntryId(store), out, alsoClosed);
}

bool StoreContextManager::GetContextForStore(const SBinary &key, IStoreContext **out, int alsoClosed)
{
    if (!out) {
        ErrorLine(L"Korvex::Store::StoreContextManager::GetContextForStore", __LINE__)(L"Invalid return pointer");
        return false;
    }
    return GetContextFromMap(EntryId(key), out, alsoClosed);
}

void StoreContextManager::AddStoreContextUsage(IMsgStore *store)
{
    StoreKey key = EntryId(store);
    if (key.empty()) {
        return;
    }
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    ++m_mapUsage[key];
}

void StoreContextManager::RemoveStoreContextUsage(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::RemoveStoreContextUsage";
    CLogBlock block(AreaGeneral, FnInternal, function, std::wstring());
    IStoreContext *found = nullptr;
    std::wstring profile;
    if (store && GetContextForStore(store, &found, 0) && found) {
        found->GetProfileName(profile);
    } else {
        void *self = nullptr;
        if (store && FAILED(store->QueryInterface(IID_IKorvexMsgStoreSelf, &self))) {
            self = nullptr;
        }
        ScopedInterface<IMsgStore> own(static_cast<IMsgStore *>(self));
        if (own.Get() && !static_cast<KorvexMsgStore *>(own.Get())->IsPrimary()) {
            WarningLine(function, __LINE__)(L"Can't find context for delegate store");
        } else {
            ErrorLine(function, __LINE__)(L"Can't find context for store");
        }
        const wchar_t *global = Rpc::UserSession::GetGlobalProfileName();
        profile = global ? global : L"";
    }
    ScopedInterface<IStoreContext> held(found);

    std::vector<IStoreContext *> shutdown;
    std::vector<HANDLE> galThreads;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        StoreKey key = EntryId(store);
        auto usage = key.empty() ? m_mapUsage.end() : m_mapUsage.find(key);
        if (usage != m_mapUsage.end()) {
            auto registered = m_mapContexts.find(key);
            const wchar_t *account =
                registered != m_mapContexts.end() && registered->second ? DisplayName(registered->second) : L"UNKNOWN";
            if (--usage->second <= 0) {
                m_mapUsage.erase(usage);
                Comment()(L"StoreContext for account '%s' is no longer in use by any stores -> erasing from usage map",
                          account);
            } else {
                Comment()(L"%d store(s) still using context '%s'", static_cast<int>(usage->second), account);
            }
        }
        bool inUse = false;
        for (const auto &entry : m_mapUsage) {
            auto used = m_mapContexts.find(entry.first);
            inUse = inUse || (used != m_mapContexts.end() && used->second && !used->second->IsStoreClosed());
        }
        // From Outlook 2010 on, letting go of a store other than the primary one shuts nothing down.
        unsigned char major = 0;
        unsigned char minor = 0;
        Util::GetOutlookVersion(major, minor);
        if (inUse || (!Mapi::IsBESKVX() && major >= 14 && found && !found->IsPrimaryStore())) {
            Comment()(L"%d StoreContext(s) still in use", static_cast<int>(m_mapUsage.size()));
            return;
        }
        Comment()(L"No StoreContexts remain in use. Shut them down");
        DeleteAllSyncRequests();
        Mapi::CKeywordsUpdater::GetInstance()->Stop();
        ShutDownAll(shutdown, galThreads);
    }
    ReleaseStoreSinks();
    if (m_hSyncThread) {
        Comment()(L"Trying to shutdown sync thread");
        PostThreadMessageW(m_dwSyncThreadId, WM_QUIT, 0, 0);
        WaitOrTerminate(m_hSyncThread, shutdown);
        m_dwSyncThreadId = 0;
    }
    if (m_hLogonThread) {
        Comment()(L"Trying to shutdown store logon thread");
        if (m_hLogonStopEvent) {
            SetEvent(m_hLogonStopEvent);
        }
        if (GetCurrentThreadId() != m_dwLogonThreadId &&
            !Util::DispatchableWait(m_hLogonThread, kThreadStopWaitMs, INVALID_HANDLE_VALUE)) {
            Comment()(L"Terminating thread after timeout");
            TerminateThread(m_hLogonThread, 1);
        }
        CloseLogonThreadHandles();
    }
    Mapi::CKeywordsUpdater::GetInstance()->WaitForShutdown();
    Comment()(L"Trying to shutdown other sync threads");
    for (HANDLE &thread : galThreads) {
        WaitOrTerminate(thread, shutdown);
    }
    // The change caches go while the contexts can still be found: a clean end removes each store's
    // recording-session marker through its context.
    Sync::ChangeManager::FreeChangeCache();
    Comment()(L"Releasing all store contexts");
    for (IStoreContext *context : shutdown) {
        if (IMsgStore *inner = context->GetInnerStore()) {
            RemoveStoreContext(EntryId(inner));
            context->UninitStoreContext();
        }
    }
    ReleaseAll(shutdown);
    UnpatchAddrBookWithHandler(true);
}

// Under the manager lock: every registered and every closed context is told to stop and
// collected with a reference of the shutdown list's own.
void StoreContextManager::ShutDownAll(std::vector<IStoreContext *> &contexts, std::vector<HANDLE> &galThreads)
{
    for (ContextMap *map : {&m_mapContexts, &m_mapClosedStores}) {
        for (const auto &entry : *map) {
            IStoreContext *context = entry.second;
            if (!context) {
                continue;
            }
            if (map == &m_mapContexts) {
                Comment()(L"Shutting down context '%s'", DisplayName(context));
            } else {
                Comment()(L"Shutting down context");
            }
            context->AddRef();
            if (Sync::Synchronizer *synchronizer = context->GetSynchronizer()) {
                synchronizer->AbortSync();
                synchronizer->Release();
            }
            if (Sync::GalSynchronizer *gal = context->GetGalSynchronizer()) {
                gal->StopGalSync();
                if (HANDLE thread = gal->GetGalSyncThreadHandle()) {
                    HANDLE copy = nullptr;
                    if (DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS)) {
                        galThreads.push_back(copy);
                    }
                }
                gal->Release();
            }
            contexts.push_back(context);
        }
    }
}

// Waits for a service thread to end; after a first time-out the requests in flight are closed,
// after a second the thread is terminated. The handle is closed and zeroed.
void StoreContextManager::WaitOrTerminate(HANDLE &thread, std::vector<IStoreContext *> &contexts)
{
    if (!Util::DispatchableWait(thread, kThreadStopWaitMs, INVALID_HANDLE_VALUE)) {
        Comment()(L"Trying to close pending requests");
        for (IStoreContext *context : contexts) {
            context->CloseConnections();
        }
        if (!Util::DispatchableWait(thread, kThreadCloseWaitMs, INVALID_HANDLE_VALUE)) {
            Comment()(L"Terminating thread after timeout");
            TerminateThread(thread, 1);
        }
    }
    CloseHandle(thread);
    thread = nullptr;
}

void StoreContextManager::ReleaseStoreSinks()
{
    std::list<IUnknown *> sinks;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        sinks.swap(m_listStoreSinks);
    }
    for (IUnknown *sink : sinks) {
        sink->Release();
    }
}

void StoreContextManager::RemoveStoreContextUsageWithHandler(IMsgStore *store)
{
    Comment()(L"In %hs", "Korvex::Store::StoreContextManager::RemoveStoreContextUsageWithHandler");
    try {
        RemoveStoreContextUsage(store);
    } catch (...) {
        ErrorLine(L"Korvex::Store::StoreContextManager::RemoveStoreContextUsageWithHandler", __LINE__)(
            L"Got unexpected exception: %x", static_cast<unsigned>(E_UNEXPECTED));
    }
}

bool StoreContextManager::RemoveStoreContext(const StoreKey &key)
{
    CLogBlock block(AreaGeneral, FnInternal, L"Korvex::Store::StoreContextManager::RemoveStoreContext", std::wstring());
    IStoreContext *removed = nullptr;
    bool noneLeft = false;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        auto found = key.empty() ? m_mapContexts.end() : m_mapContexts.find(key);
        if (found == m_mapContexts.end() || !found->second) {
            Comment()(L"StoreContext not found -> Look in ClosedStoresMap");
            auto closed = key.empty() ? m_mapClosedStores.end() : m_mapClosedStores.find(key);
            if (closed != m_mapClosedStores.end() && closed->second) {
                IStoreContext *context = closed->second;
                Comment()(L"StoreContext found in ClosedStoresMap");
                Comment()(L"Erasing StoreContext from ClosedStoresMap. Pending references %d",
                          static_cast<int>(context->GetRefCount()) - 1);
                m_mapClosedStores.erase(closed);
                DeleteStoreSyncRequests(context);
                context->Release();
            } else {
                Comment()(L"StoreContext not found");
            }
            return false;
        }
        removed = found->second;
        Comment()(L"StoreContext '%s' found in StoreContextMap", removed->GetIdText());
        Comment()(L"Erasing StoreContext '%s'. Pending references %d", DisplayName(removed),
                  static_cast<int>(removed->GetRefCount()) - 1);
        DeleteStoreSyncRequests(removed);
        m_mapContexts.erase(found);
        noneLeft = m_mapContexts.empty();
    }
    removed->Release();
    if (!noneLeft) {
        Comment()(L"%d StoreContext(s) remain", static_cast<int>(m_mapContexts.size()));
        return true;
    }
    Comment()(kHyphens);
    Comment()(L"All StoreContexts are down -> closing StoreContextManager");
    Comment()(kHyphens);
    UninitStoreContextManager();
    Comment()(L"StoreContextManager cleanup done. Releasing all mapi store sinks.");
    ReleaseStoreSinks();
    return true;
}

bool StoreContextManager::RemoveStoreContext(IMsgStore *store)
{
    if (!store) {
        ErrorLine(L"Korvex::Store::StoreContextManager::RemoveStoreContext", __LINE__)(L"Invalid store pointer");
        return false;
    }
    return RemoveStoreContext(EntryId(store));
}

void StoreContextManager::EraseStoreContextFromMainMap(const StoreKey &key)
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    m_mapContexts.erase(key);
}

void StoreContextManager::ParkClosed(const StoreKey &key, IStoreContext *context, std::vector<IStoreContext *> &replaced)
{
    IStoreContext *&slot = m_mapClosedStores[key];
    if (slot && slot != context) {
        replaced.push_back(slot);
    }
    slot = context;
}

bool StoreContextManager::OnStoreClosed(const wchar_t *ownerEmail)
{
    if (!ownerEmail) {
        return false;
    }
    Comment()(L"Store for %ls is closed. Moving from StoreContextMap to ClosedStoreMap...", ownerEmail);
    std::vector<IStoreContext *> replaced;
    bool moved = false;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        for (auto entry = m_mapContexts.begin(); entry != m_mapContexts.end(); ++entry) {
            IStoreContext *context = entry->second;
            if (!context || context->IsStoreClosed() || !EqualNoCase(context->GetStoreOwnerEmail(), ownerEmail)) {
                continue;
            }
            StoreKey key = entry->first;
            m_mapContexts.erase(entry);
            context->StoreClosed();
            if (Sync::Synchronizer *synchronizer = context->GetSynchronizer()) {
                synchronizer->AbortSync();
                synchronizer->Release();
            }
            ParkClosed(key, context, replaced);
            Comment()(L"...done moving to ClosedStoreMap");
            moved = true;
            break;
        }
    }
    ReleaseAll(replaced);
    return moved;
}

// The caller holds the manager lock. A primary context displaced by a newer one of its profile is
// parked among the closed ones, so that it stops syncing and is still released at the end.
void StoreContextManager::EnsureSinglePrimaryContext(IStoreContext *context)
{
    if (!context || !context->IsPrimaryStore()) {
        Comment()(L"new store is not primary");
        return;
    }
    std::vector<IStoreContext *> replaced;
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        const bool bes = Mapi::IsBESKVX() != FALSE;
        if (!bes) {
            Comment()(L"new store is primary, iterating through list of existing stores to find primary");
        }
        const std::wstring profile = ProfileOf(context);
        std::vector<StoreKey> displaced;
        for (const auto &entry : m_mapContexts) {
            IStoreContext *other = entry.second;
            if (!bes) {
                Comment()(L"store display name: %s", DisplayName(other));
            }
            if (!other || other == context || !other->IsPrimaryStore() || ProfileOf(other) != profile) {
                continue;
            }
            Comment()(L"removing existing primary store from context map, store display name: %s", DisplayName(other));
            displaced.push_back(entry.first);
        }
        for (const StoreKey &key : displaced) {
            auto entry = m_mapContexts.find(key);
            IStoreContext *other = entry->second;
            m_mapContexts.erase(entry);
            other->StoreClosed();
            ParkClosed(key, other, replaced);
        }
    }
    ReleaseAll(replaced);
}

bool StoreContextManager::GetPrimaryStoreContext(const wchar_t *profileName, IStoreContext **out)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::GetPrimaryStoreContext";
    if (!out) {
        ErrorLine(function, __LINE__)(L"Invalid return pointer");
        return false;
    }
    const std::wstring wanted = profileName ? profileName : L"";
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    const bool cdo = Util::GetApplicationType() == Util::AppTypeBlackBerryAgent && Mapi::IsBES5() &&
                     Mapi::IsCDOProfile(wanted.c_str());
    Mapi::ProfileParams params;
    if (cdo) {
        IMAPISupport *support = Rpc::UserSession::GetSupportObject(wanted.c_str());
        if (!support) {
            ErrorLine(function, __LINE__)(L"Failed to get support object");
            return false;
        }
        HRESULT hr = Mapi::GetProfileParams(support, &params);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"could not get the profile params: %x", static_cast<unsigned>(hr));
            return false;
        }
    }
    for (const auto &entry : m_mapContexts) {
        IStoreContext *context = entry.second;
        if (!context) {
            continue;
        }
        bool qualifies = false;
        if (cdo) {
            Comment()(L"this is CDO profile, context owner email: %s with profile's email: %s",
                      context->GetStoreOwnerEmail(), params.wsEmailAddress.c_str());
            const wchar_t *owner = context->GetStoreOwnerEmail();
            qualifies = owner && std::wcscmp(owner, params.wsEmailAddress.c_str()) == 0;
        } else {
            qualifies = context->IsPrimaryStore() && ProfileOf(context) == wanted;
        }
        if (qualifies) {
            Comment()(L"found primary store display name: %s", DisplayName(context));
            context->AddRef();
            *out = context;
            return true;
        }
    }
    WarningLine(function, __LINE__)(L"Can't find primary store context for profile '%s'", wanted.c_str());
    WarningLine(function, __LINE__)(L"iterating through %d stores again", static_cast<int>(m_mapContexts.size()));
    for (const auto &entry : m_mapContexts) {
        WarningLine(function, __LINE__)(L"store display name: %s", DisplayName(entry.second));
    }
    return false;
}

Mapi::IdMapper *StoreContextManager::GetIdMapperFromAccountGuid(const wchar_t *accountGuid)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::GetIdMapperFromAccountGuid";
    if (!accountGuid) {
        return nullptr;
    }
    if (!*accountGuid) {
        IStoreContext *primary = nullptr;
        if (!GetPrimaryStoreContext(Rpc::UserSession::GetGlobalProfileName(), &primary) || !primary) {
            ErrorLine(function, __LINE__)(L"Bad pContext");
            return nullptr;
        }
        Mapi::IdMapper *mapper = primary->GetIdMapper();
        primary->Release();
        return mapper;
    }
    std::vector<IStoreContext *> *contexts = GetStoreContextsAsVector();
    Mapi::IdMapper *mapper = nullptr;
    {
        AutoFreeStoreContextVector release(contexts);
        for (IStoreContext *context : *contexts) {
            if (!context) {
                ErrorLine(function, __LINE__)(L"Bad pContext");
                continue;
            }
            GUID guid{};
            if (!context->GetStoreOwnerGuid(guid) || guid == GUID_NULL) {
                Comment()(L"Can't find StoreOwnerGuid");
                continue;
            }
            wchar_t text[Util::Guid::cchText];
            if (std::wcscmp(Util::Guid(guid).toString(text, Util::Guid::cchText), accountGuid) == 0) {
                mapper = context->GetIdMapper();
                break;
            }
        }
    }
    delete contexts;
    return mapper;
}

bool StoreContextManager::GetMailboxEidForUser(const wchar_t *user, SBinary &entryId)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::GetMailboxEidForUser";
    if (!user) {
        ErrorLine(function, __LINE__)(L"mailbox DN is null");
        return false;
    }
    {
        Util::AutoCriticalSection lock(m_csStoreContextMgr);
        for (const auto &entry : m_mapContexts) {
            IStoreContext *context = entry.second;
            if (!context || context->IsStoreClosed() || !EqualNoCase(context->GetStoreOwnerEmail(), user)) {
                continue;
            }
            IMsgStore *inner = context->GetInnerStore();
            SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
            ULONG count = 0;
            SPropValue *values = nullptr;
            HRESULT hr = inner ? inner->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values)
                               : MAPI_E_INVALID_OBJECT;
            if (hr != S_OK || !values || values[0].ulPropTag != PR_ENTRYID) {
                ErrorLine(function, __LINE__)(L"Failed to get store Eid. Error 0x%x",
                                              static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
                Mapi::Memory::FreeBuffer(values);
                return false;
            }
            void *copy = nullptr;
            bool copied = SUCCEEDED(Mapi::Memory::AllocateBuffer(values[0].Value.bin.cb, &copy)) && copy;
            if (copied) {
                std::memcpy(copy, values[0].Value.bin.lpb, values[0].Value.bin.cb);
                entryId.cb = values[0].Value.bin.cb;
                entryId.lpb = static_cast<BYTE *>(copy);
                Comment()(kPluses);
                Comment()(L"found the mailbox EID for '%s' in the store context", user);
                Comment()(kPluses);
            }
            Mapi::Memory::FreeBuffer(values);
            return copied;
        }
    }
    Comment()(L"could not find the entry id in the map, looking in the profile for: %s", user);
    if (GetMailboxEidForUserFromProfile(user, entryId)) {
        Comment()(L"found the mailbox EID for '%s' in the profile", user);
        return true;
    }
    Comment()(L"could not find the mailbox EID for '%s'...even in the profile", user);
    return false;
}

bool StoreContextManager::GetMailboxEidForUserFromProfile(const wchar_t *user, SBinary &entryId)
{
    if (!user) {
        return false;
    }
    bool embedded = false;
    return m_profileMailboxCache.GetMailboxEidForUser(m_strProfileName, user, entryId, embedded);
}

std::vector<IStoreContext *> *StoreContextManager::GetStoreContextsAsVector()
{
    auto *contexts = new std::vector<IStoreContext *>;
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    for (const auto &entry : m_mapContexts) {
        if (entry.second) {
            entry.second->AddRef();
            contexts->push_back(entry.second);
        }
    }
    return contexts;
}

void StoreContextManager::DumpStoreContexts()
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    Comment()(L"StoreContexts");
    Comment()(L"-------------");
    int number = 0;
    for (const auto &entry : m_mapUsage) {
        IStoreContext *context = nullptr;
        {
            CLogSuppressThisThread quiet;
            GetContextFromMap(entry.first, &context, 0);
        }
        ScopedInterface<IStoreContext> held(context);
        // The lookup's own reference is not counted.
        int references = context ? static_cast<int>(context->GetRefCount()) - 1 : 0;
        Comment()(L"#%-2d uc:%-2d rc:%-2d %s", ++number, static_cast<int>(entry.second), references,
                  context ? context->GetIdText() : L"");
    }
}

bool StoreContextManager::IsAllContextReleased()
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    return m_mapContexts.empty() && m_mapClosedStores.empty();
}

void StoreContextManager::UpdateAllMasterCatListMsgs(const BYTE *data, ULONG size, IStoreContext *skip)
{
    Util::AutoCriticalSection lock(m_csStoreContextMgr);
    for (const auto &entry : m_mapContexts) {
        IStoreContext *context = entry.second;
        if (!context || context == skip || (!skip && context->IsPrimaryStore())) {
            continue;
        }
        context->UpdateMasterCatListMsg(data, size);
    }
}

void StoreContextManager::UninitIDMappers()
{
    std::vector<IStoreContext *> *contexts = GetStoreContextsAsVector();
    {
        AutoFreeStoreContextVector release(contexts);
        for (IStoreContext *context : *contexts) {
            if (Mapi::IdMapper *mapper = context->GetIdMapper()) {
                mapper->UnInitIdMapper();
            }
        }
    }
    delete contexts;
}

void StoreContextManager::StopAllStoreContextsSynchronizing()
{
    std::vector<IStoreContext *> *contexts = GetStoreContextsAsVector();
    {
        AutoFreeStoreContextVector release(contexts);
        for (IStoreContext *context : *contexts) {
            context->StopSynchronizing();
        }
    }
    delete contexts;
    StopSyncThread();
}

void StoreContextManager::UnpatchAddrBookWithHandler(bool withoutLock)
{
    if (!m_unpatchAddrBook) {
        return;
    }
    try {
        m_unpatchAddrBook(withoutLock);
    } catch (...) {
        ErrorLine(L"Korvex::Store::StoreContextManager::UnpatchAddrBookWithHandler", __LINE__)(
            L"Got unexpected exception while unpatching the address book");
    }
}

bool StoreContextManager::QueueSync(IStoreContext *context, int force)
{
    if (!context) {
        ErrorLine(L"Korvex::Store::StoreContextManager::QueueSync", __LINE__)(L"Invalid store context pointer");
        return false;
    }
    if (!Util::IsSyncEnabledForThisProcess()) {
        context->Release();
        return true;
    }
    std::wstring profile;
    context->GetProfileName(profile);
    if (!force && IsOutlookOffline(profile.c_str())) {
        WarningLine(L"Korvex::Store::StoreContextManager::QueueSync", __LINE__)(L"Not syncing because Outlook is OFFLINE");
        context->Release();
        return false;
    }
    // The first sync request of the process starts the waitsets when it ends.
    if (InterlockedIncrement(&g_lQueuedSyncs) == 1) {
        m_startWaitsetsScheduler.UnscheduleStartWaitSets();
    }
    SyncCountInc();
    m_syncQueue.Add(SRT_NORMAL, context);
    return true;
}

bool StoreContextManager::QueueSync(IMsgStore *store, int force)
{
    if (!Util::IsSyncEnabledForThisProcess()) {
        return true;
    }
    IStoreContext *context = ContextForRequest(store, L"Korvex::Store::StoreContextManager::QueueSync");
    return context ? QueueSync(context, force) : false;
}

bool StoreContextManager::InitiateBESConfigSync(IMsgStore *store, bool download)
{
    if (!Util::IsSyncEnabledForThisProcess()) {
        return true;
    }
    IStoreContext *context = ContextForRequest(store, L"Korvex::Store::StoreContextManager::InitiateBESConfigSync");
    if (!context) {
        return false;
    }
    m_syncQueue.Add(download ? SRT_BES_CONFIG_SYNC_REQUEST_SERVER_UPDATE : SRT_BES_CONFIG_SYNC, context);
    return true;
}

IStoreContext *StoreContextManager::ContextForRequest(IMsgStore *store, const wchar_t *function)
{
    if (!store) {
        ErrorLine(function, __LINE__)(L"Invalid store pointer");
        return nullptr;
    }
    IStoreContext *context = nullptr;
    if (!GetContextForStore(store, &context, 0) || !context) {
        ErrorLine(function, __LINE__)(L"Failed to locate context information for store. Ignoring sync request");
        return nullptr;
    }
    return context;
}

void StoreContextManager::DeleteStoreSyncRequests(IStoreContext *context)
{
    for (int removed = m_syncQueue.DeleteStoreSyncRequests(context); removed > 0; --removed) {
        SyncCountDec();
    }
}

void StoreContextManager::DeleteAllSyncRequests()
{
    for (int removed = m_syncQueue.DeleteAllSyncRequests(); removed > 0; --removed) {
        SyncCountDec();
    }
}

std::vector<SyncQueueRequest> StoreContextManager::QueuedSyncs()
{
    return m_syncQueue.Requests();
}

void StoreContextManager::SyncCountInc()
{
    LONG count = InterlockedIncrement(&m_lSyncCount);
    Comment()(L"lCount: %d", static_cast<int>(count));
    if (count > 0) {
        ResetEvent(m_hHarnessEventSyncComplete);
        Comment()(L"m_hHarnessEventSyncComplete UNSIGNALLED");
        SetEvent(m_hHarnessEventSyncStarted);
        Comment()(L"m_hHarnessEventSyncStarted SIGNALLED");
    }
}

void StoreContextManager::SyncCountDec()
{
    LONG count = InterlockedDecrement(&m_lSyncCount);
    Comment()(L"lCount: %d", static_cast<int>(count));
    if (count == 0) {
        ResetEvent(m_hHarnessEventSyncStarted);
        Comment()(L"m_hHarnessEventSyncStarted UNSIGNALLED");
        SetEvent(m_hHarnessEventSyncComplete);
        Comment()(L"m_hHarnessEventSyncComplete SIGNALLED");
    }
}

int StoreContextManager::InitSyncPreventEvent(const wchar_t *profileName)
{
    if (!profileName) {
        ErrorLine(L"Korvex::Store::StoreContextManager::InitSyncPreventEvent", __LINE__)(L"profile name is NULL");
        return 0;
    }
    if (!Mapi::IsBESKVX() || Util::GetApplicationType() == Util::AppTypeCalHelper || !Mapi::IsBlackBerry() ||
        !(Mapi::IsBESManagerProfile(profileName) || Mapi::IsBESServerProfile(profileName)) || m_hSyncPreventEvent) {
        return 1;
    }
    std::wstring name = std::wstring(kSyncPreventPrefix) + profileName;
    Comment()(L"1st BES Agent so creating mutex: %s", name.c_str());
    m_hSyncPreventEvent = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!m_hSyncPreventEvent) {
        ErrorLine(L"Korvex::Store::StoreContextManager::InitSyncPreventEvent", __LINE__)(
            L"could not create the mutex. error: %d", static_cast<int>(GetLastError()));
        return 0;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        ErrorLine(L"Korvex::Store::StoreContextManager::InitSyncPreventEvent", __LINE__)(
            L"this is not the first BES agent process");
    }
    return 1;
}

void StoreContextManager::SigsAndWBListStartupSync()
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::SigsAndWBListStartupSync";
    if (Mapi::IsBESKVX()) {
        return;
    }
    Util::AutoCriticalSection once(m_csStartupSigsAndWBList);
    if (m_bStartupSigsAndWBListSyncDone.Get()) {
        return;
    }
    if (Rpc::UserSession::WaitForAccountPrefsGUID() != 0) {
        WarningLine(function, __LINE__)(L"WBSYNC: Account prefs timeout");
    }
    ScopedInterface<IStoreContext> primary;
    GetPrimaryStoreContext(m_strProfileName.c_str(), primary.Out());
    ScopedInterface<Sync::Synchronizer> synchronizer(primary ? primary->GetSynchronizer() : nullptr);
    Rpc::KorvexConnection *connection = nullptr;
    if (synchronizer) {
        Comment()(L"Borrowing syncer's connection for whiteblack and sigs sync");
        connection = synchronizer->GetConnection();
    }
    Comment()(L"WBSYNC: Performing startup SyncWhiteBlackLists");
    Rpc::UserSession::SyncWhiteBlackLists(1, connection);
    if (primary) {
        Comment()(L"SIGSYNC: Performing startup SyncSignatures");
        primary->SyncSignatures(TRUE, TRUE, FALSE, connection);
    }
    m_bStartupSigsAndWBListSyncDone.Set(true);
}

}  // namespace Korvex::Store
