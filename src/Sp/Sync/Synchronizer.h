// The sync engine of one store, counted like a store context. One TrySync is one sync run under the
// store's cross-process sync lock (SynchronizerRun.cpp): the stages run in a fixed order, each a
// member that its own part of the engine fills; tests replace stages through SetTestStages. Its
// calls are counted in Synchronizer::Calls. The delta sync's pulls and push are in
// SynchronizerPull.cpp and SynchronizerPush.cpp. Around the run live the gate before a sync, the
// connections, the delta-sync thread and the Sync Issues tree (SynchronizerSupport.cpp,
// SynchronizerFolders.cpp), the sync facts kept on the store (SynchronizerFlags.cpp) and the
// housekeeping of answers and local folders (SynchronizerHousekeeping.cpp).
//   Synchronizer *sync = new Synchronizer(innerStore);   // count 0: the creator takes a reference
//   sync->AddRef();
//   sync->AddUser();
//   HRESULT hr = sync->TrySync();
//   sync->RequestShutdown();   // the last user sets the abort event
//   sync->Release();
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <msxml2.h>

#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Com/ComRefCounted.h"
#include "IRefCountedObject.h"
#include "Mapi/ProfileParams.h"
#include "ScopedInterface.h"
#include "Sync/ILocalFailureMessageComposer.h"
#include "Threading/CriticalSection.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Mapi {
class NamedProps;
}
namespace Korvex::Rpc {
class KorvexConnection;
class Request;
class RpcException;
class Response;
class SoapFaultResponse;
}  // namespace Korvex::Rpc
namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class ChangeManager;
class ChangeRecord;
class CSyncDSDI;
class SyncAnswer;

// Whether the record is the creation of a tag the server already has ("mail.ALREADY_EXISTS").
bool IsTagAlreadyExistsConflict(Rpc::Response *response, ChangeRecord *record);
// The server id of the item the record's creation made; MAPI_E_NOT_FOUND for a fault or a kind of
// item no creation answers.
HRESULT GetCreatedItemId(ChangeRecord *record, Rpc::Response *response, long &id);
// A printf-style wide text of any length.
std::wstring FormatText(const wchar_t *format, ...);
// The window the synchronizer's boxes belong to: the session's, else the client's.
HWND MessageBoxOwner();
// Whether fewer than minutes minutes passed from time (UTC) to now (ChangeClock::Now).
bool IsWithinMinutes(const SYSTEMTIME &time, ULONG minutes);
// Whether the fault says that the item is gone from the server ("mail.NO_SUCH_MSG" and its kin).
bool IsRPCOverDelete(Rpc::SoapFaultResponse *fault);

class Synchronizer : public Util::ComRefCounted<Util::IRefCountedObject>, public SaxHandlers::ILocalFailureMessageComposer {
public:
    // What the callers did, over all synchronisers of the process.
    struct Calls {
        LONG alive;
        LONG initSynchronizer;
        LONG addUser;
        LONG requestShutdown;
        LONG abortSync;
        LONG trySync;
        LONG initiateDeltaSyncDuringInitialSync;
        LONG closeConnections;
        LONG setReloadAccountInfo;
        LONG initialSyncDelegateHierarchy;
        LONG createSpecialFolders;
    };
    static Calls GetCalls();
    // Also forgets the TrySync answer set by SetTrySyncResult.
    static void ResetCalls();
    // Test switches: an answer that replaces the whole run of TrySync (until ResetCalls), and an
    // answer that replaces InitialSyncDelegateHierarchy (until ResetCalls).
    static void SetTrySyncResult(HRESULT hr);
    static void SetInitialSyncDelegateHierarchyResult(HRESULT hr);
    // Test switch: called at the start of every RequestShutdown (null: none), on the caller's thread.
    using ShutdownHook = void (*)(Synchronizer *synchronizer);
    static void SetRequestShutdownHook(ShutdownHook hook);
    // Test switch: called at the start of every TrySync (null: none), on the caller's thread; it may
    // hold the sync or throw.
    using TrySyncHook = void (*)(Synchronizer *synchronizer);
    static void SetTrySyncHook(TrySyncHook hook);

    // The stages of a run as a test replaces them; an empty function keeps the member.
    struct Stages {
        std::function<bool(Synchronizer &)> isSyncAllowed;
        std::function<HRESULT(Synchronizer &, int flags)> initialSync;
        std::function<HRESULT(Synchronizer &, bool &ok)> retryInitialSync;
        std::function<HRESULT(Synchronizer &)> syncChatFolder;
        std::function<HRESULT(Synchronizer &)> syncContactPhotos;
        std::function<HRESULT(Synchronizer &, Rpc::KorvexConnection *)> deltaSync;
        std::function<HRESULT(Synchronizer &, const wchar_t *token, Rpc::KorvexConnection *)> deltaSyncHelper;
        std::function<HRESULT(Synchronizer &, int documents)> fixFolderSync;
        std::function<HRESULT(Synchronizer &)> compactKDB;
        std::function<void(Synchronizer &)> syncPrefs;
        std::function<void(Synchronizer &)> syncWhiteBlackLists;
        std::function<void(Synchronizer &)> syncPersonas;
        std::function<void()> startKeywordsUpdater;
    };
    // Installs the stages for every synchronizer of the process; returns the previous ones.
    static Stages SetTestStages(Stages stages);
    // Forgets that the process started its keyword updater (the first run of a process starts it).
    static void ResetProcessStarted();
    // Forgets that the process showed its must-resync box (one per process).
    static void ResetMustResyncBox();

    explicit Synchronizer(IMsgStore *innerStore);

    BOOL InitSynchronizer(const Mapi::ProfileParams &params);
    void AddUser();
    // One user less; the last one aborts the sync.
    void RequestShutdown();
    void AbortSync();
    bool IsAbortRequested();
    // One sync attempt of the store, under the store's cross-process sync lock.
    HRESULT TrySync();
    // The run without the lock and the store mark: PerformSync under a crash guard.
    HRESULT PerformSyncWithHandler();
    HRESULT PerformSync();
    // Rebuilds the synchronizer's connection from the profile parameters.
    void InitFromProfileParams(int accountInfoFlag);
    // Adds the names of shared-folder links to the store's list (replace: the list becomes them);
    // the add-in is told when the list changed.
    void UpdateShareLinkList(const std::vector<std::wstring> &names, int replace);

    // ---- The stages of a run (SynchronizerStages.cpp); each answers E_SYNC_ABORTED when aborted.
    // The initial sync (SynchronizerInitial.cpp): the answer is kept in the store before the
    // passes; a resumption applies the kept answer (ok: it was applied).
    HRESULT InitialSync(int flags);
    HRESULT RetryInitialSync(bool &ok);
    // The counting, create-folders and (unless foldersOnly) populating passes over the answer.
    HRESULT ProcessInitialSyncResponse(SyncAnswer &answer, int foldersOnly);
    // The initial sync of one server folder on the connection (sub-folder content: all levels).
    HRESULT InitialSyncFolder(Rpc::KorvexConnection *connection, long folderId, int includeSubfolderContent);
    // The delta thread of a populate pass from the answer's token (a delegate store's keeps the
    // primary store in step instead).
    void StartDSDIThread(const wchar_t *token);
    // One round of that thread on this synchronizer's store: the delta sync from the token, which
    // moves on with it; the connection is made at the first round. otherStore: the round is left
    // out while this store's own run holds its sync lock. False ends the thread.
    bool DoDeltaSyncDuringInitialSync(std::wstring &token, std::unique_ptr<Rpc::KorvexConnection> &connection,
                                      bool otherStore);
    // A connection of the caller's with the synchronizer's settings (asynchronous), or null.
    Rpc::KorvexConnection *NewOwnConnection(const wchar_t *label, const wchar_t *currentUser);
    // Held by every writer of server changes to the store around each element it applies.
    Util::CriticalSection &GetApplyLock() { return m_csApply; }
    // The extra stages (SynchronizerExtraStages.cpp): the chat folder made anew, the contacts with
    // photos made anew after their photo changes are recorded.
    HRESULT SyncChatFolder();
    HRESULT SyncContactPhotos();
    HRESULT RecreateContactsWithPhotos();
    // The delta sync from the store's token: pull, push, and a second pull when the push got
    // answers; a "more" of the first pull queues one further sync when its token moved on.
    HRESULT DeltaSync(Rpc::KorvexConnection *connection);
    HRESULT DeltaSyncHelper(const wchar_t *token, Rpc::KorvexConnection *connection, std::wstring &newToken);
    HRESULT FixFolderSync(int documents);
    HRESULT CompactKDB();
    void SyncPrefs();
    void SyncWhiteBlackLists();
    void SyncPersonas();
    // One pull of the server's changes since the token ("" for the whole mailbox), applied by the
    // delta handler. newToken becomes the answer's token once the answer is applied; the server's
    // faults other than maintenance and permission give S_FALSE, an answer that could not be
    // applied its failure.
    HRESULT PullServerChanges(const wchar_t *token, int firstPull, int *more, Rpc::KorvexConnection *connection,
                              std::wstring &newToken);
    // The counting and the applying pass over a received answer, through the answer's filters.
    HRESULT ProcessDeltaSyncResponse(SyncAnswer &answer, Rpc::KorvexConnection *connection, int firstPull, int *more,
                                     std::wstring &newToken, const std::list<long> &pendingDownloads);

    // ---- The push (SynchronizerPush.cpp). pushedCount: the records whose request was answered.
    HRESULT PushClientChanges(int *pushedCount, Rpc::KorvexConnection *connection);
    // The server id an object of the store carries; 0 when it has none.
    long ServerIdOf(IUnknown *object);
    // The record's files uploaded and their tokens given to it; false when the record cannot go.
    bool PushClientChanges_HandleUpload(ChangeManager &changes, ChangeRecord *record,
                                        Rpc::KorvexConnection *connection);
    // The record's request sent and its answer applied; newId: the id a create got.
    bool PushClientChanges_HandleRpc(ChangeManager &changes, ChangeRecord *record, int *pushedCount,
                                     Rpc::KorvexConnection *connection, const GUID *owner, long *newId);

    // What the constructor read and built.
    const std::wstring &GetSyncLockName() const { return m_syncLockName; }
    // The store's cross-process sync lock, which a run holds.
    Util::CrossProcessLock &GetSyncLock() { return m_cplSyncLock; }
    const std::wstring &GetProxyAddress() const { return m_proxyAddress; }
    DWORD GetMaxInitialAge() const { return m_maxInitialAge; }
    DWORD GetMaxInitialCalAge() const { return m_maxInitialCalAge; }
    void InitiateDeltaSyncDuringInitialSync();
    void CloseConnections();
    void SetReloadAccountInfo(bool reload);
    bool ShouldReloadAccountInfo();
    // The folder hierarchy of a delegate store from the server; the answer is kept for the store's
    // first run to fill the folders.
    HRESULT InitialSyncDelegateHierarchy();
    // Creates the special folders the store lacks; the first call waits a while for another sync
    // of the store, later calls only take the sync lock when it is free.
    void CreateSpecialFolders(IMsgStore *store);
    // How long the first call waits for the store's sync lock (0: the product's 30 s).
    static void SetSpecialFoldersLockWaitForTesting(DWORD waitMs);

    LONG GetUserCount();
    // Whether the single-message download thread runs (it ends when the last user goes).
    bool HasSingleMessageThread() const { return m_hSingleMessageThread != nullptr; }
    HANDLE GetAbortEvent() const { return m_hAbortEvent; }
    IMsgStore *GetInnerStore() const { return m_pInnerStore; }

    // ---- Support operations (SynchronizerSupport.cpp).
    // The gate before a sync: the server's version, maintenance and network failures.
    bool IsSyncAllowed();
    // A new connection from the synchronizer's own, for the caller to delete; null without one.
    Rpc::KorvexConnection *CloneConnection(const wchar_t *label);
    Rpc::KorvexConnection *GetConnection() const { return m_pConnection; }
    // A failed entry in the progress window with the localised text of the key.
    void AddFailedSyncTask(int kind, const wchar_t *messageKey);
    // The thread of delta syncs while the initial sync runs; one at a time.
    CSyncDSDI *StartDSDIThread(const wchar_t *text, std::function<bool()> deltaSync);
    void StopDSDIThread();
    CSyncDSDI *GetDSDIThread() const { return m_pSyncDSDI; }
    void DumpTargetSyncStoreInformation(bool starting);
    // The local Sync Issues tree (Conflicts, Local Failures, Server Failures) and Junk E-mail.
    void CreateJunkAndSIFolderHierarchy(IMsgStore *store);
    void CreateEmailedContactsSpecialFolder(IMsgStore *store);
    // The five entries of PR_ADDITIONAL_REN_ENTRYIDS (Conflicts, Sync Issues, Local Failures,
    // Server Failures, Junk E-mail), each a Mapi::Memory buffer the caller frees.
    static HRESULT GetOutlook2003EntryIds(IMAPIFolder *folder, SBinary *conflicts, SBinary *syncIssues,
                                          SBinary *localFailures, SBinary *serverFailures, SBinary *junk);
    static HRESULT SetOutlook2003EntryIds(IMAPIProp *folder, const SBinary &conflicts, const SBinary &syncIssues,
                                          const SBinary &localFailures, const SBinary &serverFailures,
                                          const SBinary &junk);

    // ---- ILocalFailureMessageComposer.
    // The local failure report with the item's MIME text attached as "sync_message.mime".
    HRESULT ComposeLocalFailureMessageWithAttachment(const wchar_t *description, const char *mimeText,
                                                     IMsgStore *store) override;

    // ---- Store sync flags (SynchronizerFlags.cpp).
    bool DetectShouldInitialSync();
    bool DetectShouldResumeInitialSync();
    // The kept answer of the initial sync, adopted by the answer for its passes (read from the
    // store each time); false (and the state reset) when it is missing or damaged.
    bool OpenInitialSyncResponse(SyncAnswer &answer);
    // Keeps the answer in the store as it was received, then marks the initial sync as under way.
    HRESULT SaveInitialSyncResponse(SyncAnswer &answer);
    // The text of a document, as an older release kept it (UTF-16 with its terminator).
    void SaveInitialSyncResponse(IXMLDOMDocument2 *response);
    HRESULT MarkInitialSyncComplete();
    HRESULT ResetInitialSyncState();
    bool DetectShouldFixFolderSync();
    bool DetectShouldSyncChatFolder();
    bool DetectShouldSyncContactPhotos();
    bool DetectShouldSyncBriefcase();
    void RemoveFixFolderSyncFlag();
    void RemoveShouldSyncChatFolder();
    void RemoveShouldSyncContactPhotos();
    void RemoveShouldSyncBriefcase();
    void SetSkipPendingDownloadsSearch(bool skip);
    bool CanSkipPendingDownloadsSearch();
    bool DetectShouldCompactKDB();

    // ---- Response housekeeping (SynchronizerHousekeeping.cpp).
    void _ProcessConversations(IXMLDOMDocument2 *response);
    HRESULT _ProcessFolderOrder(IXMLDOMDocument2 *response);
    void RemoveNonExistentFolders(const std::set<long> &folderIds);
    void DeleteItem(long serverId);
    void DeleteSubFoldersAndMessages(long folderId);
    HRESULT CreateLocalContactPhotoChangeRecords();
    int GetClientChangeItemCount();
    // Appends an "m" element per id (marked for download) to the answer's SyncResponse.
    HRESULT InsertPendingMessagesToSyncResponse(IXMLDOMDocument2 *response, const std::list<long> &ids);

    // Writes the store's report of a sync run (SyncReport.h): its result and the time now. Also for
    // a run refused before it began (no sign-in).
    void RecordRunResult(HRESULT result);

protected:
    ~Synchronizer() override;

private:
    // Why a run failed on its connection: E_SYNC_ABORTED when the client went offline, the failed
    // sign-in of the profile's session when there was one, else what the failure says of its
    // cause (Rpc::SignInResult); E_FAIL without either.
    HRESULT FailureResult(const Rpc::RpcException *failure);
    // The context of the store, released at the end of the caller's scope; empty when there is none.
    Util::ScopedInterface<Store::IStoreContext> FindContext();
    Mapi::NamedProps *NamedProps();
    ULONG StoreTag(int index, ULONG type);
    bool ReadStoreFlag(int index);
    HRESULT DeleteStoreProp(int index, ULONG type);
    HRESULT SaveStore();
    void ShowServerVersionBox();
    // Puts the store into maintenance mode, with its box (not in the BES edition), once.
    void HandleMaintenance(Store::IStoreContext *context);
    IMAPIFolder *CreateSyncIssuesFolder(IMAPIFolder *parent, const wchar_t *name, bool syncIssues, SBinary &entryId);
    void NameSyncLock(const std::wstring &profile, Store::IStoreContext *context);
    void ReadMaximumAges();
    void SetSyncInProgressProp(bool running);
    void ApplyMigrationToken();
    bool TestReplacesDelegateHierarchy(HRESULT &hr);
    // A stage's token-less SyncRequest (of one folder, or 0 for all) received on the connection.
    HRESULT ReceiveStageAnswer(Store::IStoreContext *context, long folderId, unsigned long calendarDays,
                               Rpc::KorvexConnection *connection, SyncAnswer &answer);
    // The single-message thread (SYNC1MSG): it waits for its stop event or the coordinator's
    // request and downloads the requested message; it is joined when the last user goes.
    void StartSingleMessageThread();
    void StopSingleMessageThread();
    static DWORD WINAPI SyncSingleMessageThread(LPVOID synchronizer);
    void DownloadRequestedMessage();
    void MakeSpecialFolders(IMsgStore *store);
    // The name the progress window shows for the store.
    std::wstring ProgressLabel(Store::IStoreContext *context);
    void ReportFailedTask(const wchar_t *messageKey);
    void RunPrimaryStoreStages(Store::IStoreContext *context);
    HRESULT PerformSyncStages(Store::IStoreContext *context);
    static const Stages &TestStages();
    // Counts the call and runs the test hook; true when a test's answer replaces the run.
    bool TestReplacesRun(HRESULT &hr);

    IMsgStore *m_pInnerStore;
    std::vector<BYTE> m_storeEntryId;
    Util::CriticalSection m_csSynchronizer;
    Util::CrossProcessLock m_cplSyncLock;
    std::wstring m_syncLockName;
    std::wstring m_serverName;
    std::wstring m_proxyAddress;
    DWORD m_maxInitialAge = 0;
    DWORD m_maxInitialCalAge = 0;
    LONG m_lChangeCount = 0;
    // Set by AbortSync and CloseConnections: the answer being read stops at once (a closed
    // asynchronous request tells its reader nothing).
    HANDLE m_hExchangeStop = nullptr;
    LONG m_lUserCount = 0;
    HANDLE m_hAbortEvent = nullptr;
    // Why the run under way failed on its connection (FailureResult); S_OK while it has not.
    HRESULT m_hrRunFailure = S_OK;
    volatile LONG m_lReloadAccountInfo = 0;
    Mapi::ProfileParams m_profileParams;
    std::wstring m_accountDisplayName;
    std::wstring m_accountEmail;
    std::wstring m_profileName;
    Rpc::KorvexConnection *m_pConnection = nullptr;
    // The synchronous twin of the connection while a push sends on it (the connection reads sync
    // answers asynchronously), so that CloseConnections reaches its request too.
    Rpc::KorvexConnection *m_pPushConnection = nullptr;
    CSyncDSDI *m_pSyncDSDI = nullptr;
    Util::CriticalSection m_csApply;
    Util::CriticalSection m_csSpecialFolders;
    bool m_bFirstLogon = true;
    // The record being pushed sends the upload its earlier, unanswered attempt made.
    bool m_bSendsKeptUpload = false;
    // The items a run's first pull named but could not apply to the end: their local edits and
    // moves wait for a run that has seen the server's change (and settled a conflict with it).
    std::set<long> m_unappliedItems;
    HANDLE m_hSingleMessageStop = nullptr;
    HANDLE volatile m_hSingleMessageThread = nullptr;
};

}  // namespace Korvex::Sync
