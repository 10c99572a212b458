// The process-wide registry of store contexts: one context per opened store, found again by the
// bytes of the store's PR_STORE_ENTRYID, with the count of wrapped store objects that use it. One
// instance, g_StoreContextManager, lives from the load of the store provider to its unload.
//   IStoreContext *context = nullptr;
//   if (g_StoreContextManager.GetContextForStore(store, &context, 0)) { ...; context->Release(); }
// The logon's order: GetContextForStore; when none, LockStoreContextManager, SetupContextForStore,
// GetContextForStore, InitStoreContext, EnsureSinglePrimaryContext, UnlockStoreContextManager.
// The last usage released shuts every context down. The sync thread runs the queued syncs and
// the syncs of fired store timers; the stale message reaper starts with it.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Context/IExecutionBridge.h"
#include "Context/IStoreContext.h"
#include "Context/StartWaitsetsScheduler.h"
#include "Context/SyncQueue.h"
#include "Mapi/CEntryID.h"
#include "Mapi/ProfileMailboxCache.h"
#include "Pool/ICompletionEventSink.h"
#include "Threading/CriticalSection.h"

class CJob;
class CPriorityThreadPool;

namespace Korvex::Store {

class CAdviseSinkRouter;
class StoreLogonRequest;
class CWaitSetManager;

// "KORVEX_CREATE_STORE_ENTRY_ID_" followed by the profile name: the cross-process lock that
// serialises CreateStoreEntryID for one profile.
std::wstring MakeCreateStoreEntryIdLockName(const wchar_t *profileName);

// Owns a vector from GetStoreContextsAsVector: releases every context and empties the vector; the
// vector object stays its owner's.
class AutoFreeStoreContextVector {
public:
    explicit AutoFreeStoreContextVector(std::vector<IStoreContext *> *contexts) : m_pContexts(contexts) {}
    ~AutoFreeStoreContextVector();
    AutoFreeStoreContextVector(const AutoFreeStoreContextVector &) = delete;
    AutoFreeStoreContextVector &operator=(const AutoFreeStoreContextVector &) = delete;

private:
    std::vector<IStoreContext *> *m_pContexts;
};

class StoreContextManager : public ICompletionEventSink {
public:
    using StoreKey = std::vector<BYTE>;
    // The address book's unpatching, installed by the address-book hooks (withoutLock as given).
    using UnpatchAddrBookHook = void (*)(bool withoutLock);
    // Makes the appointment sink of an inner store in Outlook with EnableAppDump set, initialised
    // on the store, with one reference for the manager; null for none.
    using StoreSinkFactory = IUnknown *(*)(IMsgStore *innerStore);
    StoreContextManager();
    ~StoreContextManager() override;
    StoreContextManager(const StoreContextManager &) = delete;
    StoreContextManager &operator=(const StoreContextManager &) = delete;

    // Life cycle.
    void DeferredCtor();
    bool InitStoreContextManager();
    bool UninitStoreContextManager();
    void OnOutlookStartupComplete();
    void OnShutdown_();
    void OnAbortShutdown_();
    void LockStoreContextManager() { m_csStoreContextMgr.Enter(); }
    void UnlockStoreContextManager() { m_csStoreContextMgr.Leave(); }
    Util::CriticalSection &GetMgrCriticalSection() { return m_csStoreContextMgr; }
    bool IsStoreContextManagerDestructing() const { return m_bDestructing; }
    void SetIsShuttingDown(bool on);
    bool IsShuttingDown();
    void SetNeedNonWaitsetSync(bool on);
    bool GetNeedNonWaitsetSync();
    void SetDoneInitializeStartThreads(bool on);
    bool GetDoneInitializeStartThreads();

    // Registry.
    static StoreKey EntryId(IMAPIProp *object);
    static StoreKey EntryId(const SBinary &entryId);
    bool SetupContextForStore(IMsgStore *store, IMsgStore *innerStore, const wchar_t *profileName);
    bool GetContextForStore(const StoreKey &key, IStoreContext **out, int alsoClosed);
    bool GetContextForStore(IMAPIProp *store, IStoreContext **out, int alsoClosed);
    bool GetContextForStore(const SBinary &key, IStoreContext **out, int alsoClosed);
    void AddStoreContextUsage(IMsgStore *store);
    void RemoveStoreContextUsage(IMsgStore *store);
    void RemoveStoreContextUsageWithHandler(IMsgStore *store);
    bool RemoveStoreContext(const StoreKey &key);
    bool RemoveStoreContext(IMsgStore *store);
    void EraseStoreContextFromMainMap(const StoreKey &key);
    bool OnStoreClosed(const wchar_t *ownerEmail);
    void EnsureSinglePrimaryContext(IStoreContext *context);
    bool GetPrimaryStoreContext(const wchar_t *profileName, IStoreContext **out);
    Mapi::IdMapper *GetIdMapperFromAccountGuid(const wchar_t *accountGuid);
    // A copy of the entry id in MAPI memory (the caller frees it).
    bool GetMailboxEidForUser(const wchar_t *user, SBinary &entryId);
    bool GetMailboxEidForUserFromProfile(const wchar_t *user, SBinary &entryId);
    // Every registered context with one reference each; the caller releases them and deletes the vector.
    std::vector<IStoreContext *> *GetStoreContextsAsVector();
    void DumpStoreContexts();
    bool IsAllContextReleased();
    void UpdateAllMasterCatListMsgs(const BYTE *data, ULONG size, IStoreContext *skip);
    void UninitIDMappers();
    void StopAllStoreContextsSynchronizing();
    void UnpatchAddrBookWithHandler(bool withoutLock);
    void SetUnpatchAddrBookHook(UnpatchAddrBookHook hook) { m_unpatchAddrBook = hook; }
    void SetStoreSinkFactory(StoreSinkFactory factory) { m_storeSinkFactory = factory; }

    // Service threads and their start-up. The connection-state thread runs only in Outlook.
    bool InitializeConnStateThread();
    static DWORD WINAPI ConnectionStateThreadProc(LPVOID manager);
    DWORD HandleConnectionStateChanges();
    // Starts the sync thread once sync is enabled for the process.
    bool InitializeStartThreads();
    // Triggers a sync of every store (and with alsoGal the primary store's GAL sync) once the
    // session has a token.
    void SyncAll(int force, int alsoGal);
    // Asks the sync thread to quit and waits for it in rounds (30 seconds unless a test says
    // otherwise), cancelling the server calls in flight before every further round.
    static constexpr DWORD kSyncThreadStopRoundMs = 30000;
    void StopSyncThread(DWORD roundMs = kSyncThreadStopRoundMs);
    void StopConnectionStateThread();
    // The stale message reaper "MSG_REAP": MaxEmailAge days and StaleMessageCleanFreq hours from
    // HKLM; it ends at once without an age above 0. Stopped with WM_QUIT, waited for 10 s at most.
    static DWORD WINAPI StaleMessageReaperProc(LPVOID manager);
    bool StartReaperThread();
    void StopReaperThread();
    // One pass over every registered store; quit is set when WM_QUIT was found on the way.
    HRESULT DeleteStaleMessages(ULONG maxAgeDays, bool &quit);
    HRESULT DeleteStaleMessagesForFolder(IMAPIFolder *folder, IStoreContext *context, ULONG days, FILETIME now,
                                         ULONG timeTag, bool &quit);
    // now less the days; false when that reaches before the FILETIME origin.
    static bool StaleCutoff(const FILETIME &now, ULONG days, FILETIME &cutoff);
    // The reaper's wait: 0 counts as 24 hours; limited to the longest finite wait.
    static DWORD ReaperWaitMs(DWORD hours);
    // The waitset manager: created when allowed, destroyed (its waitset threads stopped) outside
    // m_csWaitSetConnection; GetWaitSetMgr may answer null at any time.
    void CreateWaitSetMgr();
    void DestroyWaitSetMgr();
    CWaitSetManager *GetWaitSetMgr();
    // Gives every store's account to the manager; 1 when the last allocation succeeded.
    int CreatePerServerWaitRequests();
    // A waitset thread's reinstatement of an account: S_FALSE when there is no manager (any more).
    HRESULT AllocateAccountToCurrentWaitSetMgr(const wchar_t *name, IMsgStore *store, BOOL primary);
    void ReleaseStoreLogonSessionWithHandler();
    bool HasSharedLogonSession();
    // Client registrations on a store routed through one CAdviseSinkRouter per store UID; the mask
    // must lie within 0xFE (MAPI_E_UNKNOWN_FLAGS otherwise). Connection numbers start at 1.
    HRESULT Advise(IMsgStore *store, const MAPIUID &storeUid, ULONG cbEntryId, LPENTRYID entryId, ULONG eventMask,
                   IMAPIAdviseSink *sink, ULONG *connection);
    HRESULT Unadvise(IMsgStore *store, ULONG connection);
    void CleanupAdviseSinks();
    void RemoveAllStoreLogons();
    // Sets PR_KORVEX_SET_SYNC_MSG_TYPES in the profile section of the owner's service.
    HRESULT SetSyncMsgTypesInProfile(const wchar_t *ownerEmail, ULONG mask);
    // A device-server user deleted by the BES agent: the user's services leave the profile (a
    // parent with embedded stores only stops syncing), under the profile's cross-process lock.
    HRESULT RemoveBESUser(IMsgStore *store);
    HRESULT RemoveStoreFromProfile(IStoreContext *context);

    // The BES agent's job pool (created on first use) and its completion sink.
    CPriorityThreadPool &Pool();
    void OnJobCompleted(CJob *job) override;
    // A priority-2 job from the job prototype for the bridge, handed to the pool. True: the job took
    // the caller's reference of the bridge (Execute or Abandon releases it). False (the prototype is
    // stopping or the pool refused the job): the caller keeps it.
    bool QueueStoreSyncJob(IExecutionBridge *bridge);

    // Sync queue. QueueSync of a context consumes one reference of it on every path.
    bool QueueSync(IStoreContext *context, int force);
    bool QueueSync(IMsgStore *store, int force);
    bool InitiateBESConfigSync(IMsgStore *store, bool download);
    // Removed normal requests count as done syncs, so the complete event follows the queue.
    void DeleteStoreSyncRequests(IStoreContext *context);
    void DeleteAllSyncRequests();
    // The queued requests, oldest first (the references stay the queue's).
    std::vector<SyncQueueRequest> QueuedSyncs();
    // Normal syncs queued or running: "KorvexHarness_SyncStartedEvent" is signalled while there are
    // any, "KorvexHarness_SyncCompleteEvent" while there are none.
    void SyncCountInc();
    void SyncCountDec();

    // The sync thread "SYNCMAIN" and the work it does for one request or fired timer.
    static DWORD WINAPI SyncThreadProc(LPVOID manager);
    DWORD SYNCMAIN_Thread();
    HRESULT ProcessSyncRequest(IStoreContext *context);
    HRESULT ProcessBESConfigSyncRequest(IStoreContext *context);
    HRESULT ProcessBESConfigDownloadRequest(IStoreContext *context);
    void ProcessWaitableTimerEvents();
    // The waitsets around a sync of the primary store. StopWaitsets: 1 when a manager existed.
    int StopWaitsets();
    void StartWaitsets();
    StartWaitsetsScheduler &GetStartWaitsetsScheduler() { return m_startWaitsetsScheduler; }

    int InitSyncPreventEvent(const wchar_t *profileName);
    // Once per process outside the BES edition: the sender lists and then a signature pull of the
    // primary store, over its synchronizer's connection when it has one.
    void SigsAndWBListStartupSync();

    // Store logons in the background (BES edition): the request runs on the "ST_LOGON" thread or,
    // once the agent's pool has started, as a pool job; the returned event is signalled when the
    // attempt is over. RemoveStoreLogon withdraws the request (its event goes with it);
    // MAPI_E_NOT_FOUND for an event it does not know.
    HRESULT InitiateStoreLogon(const wchar_t *profileName, const SBinary &parentEntryId, HANDLE *event);
    static DWORD WINAPI StoreLogonThreadProc(LPVOID manager);
    HRESULT RemoveStoreLogon(HANDLE event);

    // Address-book search path cache.
    // Appends to the row set, as one-column PR_ENTRYID rows copied onto it, every cached entry id
    // the rows do not hold yet; E_OUTOFMEMORY when allocated rows cannot take them.
    HRESULT AddSearchPathCacheToPath(SRowSet *rows, ULONG allocated);
    void AddEntryToSearchPathCache(const Mapi::CEntryID &entryId);
    void RemoveEntryFromSearchPathCache(ULONG cb, const BYTE *entryId);
    ULONG SearchPathCacheSize();

private:
    using ContextMap = std::map<StoreKey, IStoreContext *>;
    // A flag under a lock of its own (unnamed, no level).
    class LockedFlag {
    public:
        explicit LockedFlag(bool value) : m_bValue(value) {}
        void Set(bool value);
        bool Get();

    private:
        Util::CriticalSection m_cs;
        bool m_bValue;
    };

    CWaitSetManager *TakeWaitSetMgr();
    bool GetContextFromMap(const StoreKey &key, IStoreContext **out, int alsoClosed);
    // The store's context with one reference, or null with the error logged.
    IStoreContext *ContextForRequest(IMsgStore *store, const wchar_t *function);
    HRESULT StartBesServices();
    void StopJobPrototype();
    // Closes and zeroes the store-logon thread's handle and its two events.
    void CloseLogonThreadHandles();
    void ShutDownAll(std::vector<IStoreContext *> &contexts, std::vector<HANDLE> &galThreads);
    void WaitOrTerminate(HANDLE &thread, std::vector<IStoreContext *> &contexts);
    void ReleaseStoreSinks();
    HRESULT DropRouterClient(CAdviseSinkRouter *router, ULONG connection, IMsgStore *store);
    // Puts the context under the key in the closed map; the map's reference moves there.
    void ParkClosed(const StoreKey &key, IStoreContext *context, std::vector<IStoreContext *> &replaced);

    ContextMap m_mapContexts;
    ContextMap m_mapClosedStores;
    std::map<StoreKey, LONG> m_mapUsage;
    std::map<HANDLE, StoreLogonRequest *> m_mapLogonRequests;
    std::list<StoreLogonRequest *> m_listLogonRequests;
    IMAPISession *m_spSharedLogonSession = nullptr;
    time_t m_tLastLogonRequest = 0;
    std::unique_ptr<CPriorityThreadPool> m_pool;
    std::list<IUnknown *> m_listStoreSinks;
    Util::CriticalSection m_csStoreContextMgr;
    HANDLE m_hSyncThread = nullptr;
    DWORD m_dwSyncThreadId = 0;
    HANDLE m_hSyncThreadReady = nullptr;
    HANDLE m_hLogonThread = nullptr;
    HANDLE m_hLogonRequestEvent = nullptr;
    HANDLE m_hLogonStopEvent = nullptr;
    DWORD m_dwLogonThreadId = 0;
    DWORD m_dwConnStateThreadId = 0;
    HANDLE m_hConnStateThread = nullptr;
    HANDLE m_hConnStateReady = nullptr;
    HANDLE m_hReaperThread = nullptr;
    DWORD m_dwReaperThreadId = 0;
    HANDLE m_hConnStateStopEvent = nullptr;
    std::wstring m_strProfileName;
    Util::CriticalSection m_csWaitSetConnection;
    CWaitSetManager *m_pWaitSetMgr = nullptr;
    bool m_bUninitialized = false;
    bool m_bDestructing = false;
    LockedFlag m_bShuttingDown{false};
    HANDLE m_hSyncPreventEvent = nullptr;
    Mapi::ProfileMailboxCache m_profileMailboxCache;
    Util::CriticalSection m_csDeferredCtor;
    LONG m_bDeferredCtorDone = 0;
    volatile LONG m_lSyncCount = 0;
    HANDLE m_hHarnessEventSyncStarted = nullptr;
    HANDLE m_hHarnessEventSyncComplete = nullptr;
    SyncQueue m_syncQueue;
    StartWaitsetsScheduler m_startWaitsetsScheduler;
    LockedFlag m_bNeedNonWaitsetSync{true};
    LockedFlag m_bStartupSigsAndWBListSyncDone{false};
    Util::CriticalSection m_csStartupSigsAndWBList;
    LockedFlag m_bDoneInitializeStartThreads{false};
    LockedFlag m_bSyncThreadStoppedByShutdown{false};
    UnpatchAddrBookHook m_unpatchAddrBook = nullptr;
    StoreSinkFactory m_storeSinkFactory;
    Util::CriticalSection m_csAdvise;
    std::map<StoreKey, CAdviseSinkRouter *> m_adviseSinkRouterMap;
    std::map<ULONG, CAdviseSinkRouter *> m_adviseSinkRouterConnectionMap;
    Util::CriticalSection m_csSearchPathCache;
    std::set<Mapi::CEntryID> m_searchPathCache;
};

extern StoreContextManager g_StoreContextManager;

}  // namespace Korvex::Store
