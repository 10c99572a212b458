// The sync engine of one store, counted like a store context. Its own sync run (TrySync and the
// hierarchy of a delegate store) is still a shell whose calls are counted in Synchronizer::Calls,
// with test switches choosing the answers; around it live the gate before a sync, the connections,
// the delta-sync thread and the Sync Issues tree (SynchronizerSupport.cpp, SynchronizerFolders.cpp),
// the sync facts kept on the store (SynchronizerFlags.cpp) and the housekeeping of answers and
// local folders (SynchronizerHousekeeping.cpp).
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
class Response;
}  // namespace Korvex::Rpc
namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class ChangeRecord;
class CSyncDSDI;

// Whether the record is the creation of a tag the server already has ("mail.ALREADY_EXISTS").
bool IsTagAlreadyExistsConflict(Rpc::Response *response, ChangeRecord *record);
// The server id of the item the record's creation made; MAPI_E_NOT_FOUND for a fault or a kind of
// item no creation answers.
HRESULT GetCreatedItemId(ChangeRecord *record, Rpc::Response *response, long &id);
// Whether fewer than minutes minutes passed from time (UTC) to now.
bool IsWithinMinutes(const SYSTEMTIME &time, ULONG minutes);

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
    static void ResetCalls();
    // Test switches: the answers of TrySync and InitialSyncDelegateHierarchy (S_OK by default).
    static void SetTrySyncResult(HRESULT hr);
    static void SetInitialSyncDelegateHierarchyResult(HRESULT hr);
    // Test switch: called at the start of every RequestShutdown (null: none), on the caller's thread.
    using ShutdownHook = void (*)(Synchronizer *synchronizer);
    static void SetRequestShutdownHook(ShutdownHook hook);
    // Test switch: called at the start of every TrySync (null: none), on the caller's thread; it may
    // hold the sync or throw.
    using TrySyncHook = void (*)(Synchronizer *synchronizer);
    static void SetTrySyncHook(TrySyncHook hook);

    explicit Synchronizer(IMsgStore *innerStore);

    BOOL InitSynchronizer(const Mapi::ProfileParams &params);
    void AddUser();
    // One user less; the last one aborts the sync.
    void RequestShutdown();
    void AbortSync();
    bool IsAbortRequested();
    // One sync attempt of the store, under the store's cross-process sync lock.
    HRESULT TrySync();
    void InitiateDeltaSyncDuringInitialSync();
    void CloseConnections();
    void SetReloadAccountInfo(bool reload);
    bool ShouldReloadAccountInfo();
    // The folder hierarchy of a delegate store from the server.
    HRESULT InitialSyncDelegateHierarchy();
    // Creates the special folders the store lacks.
    void CreateSpecialFolders(IMsgStore *store);

    LONG GetUserCount();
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
    CSyncDSDI *StartDSDIThread(const wchar_t *text, std::function<void()> deltaSync);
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
    // The local failure report with the item's MIME text; MAPI_E_NO_SUPPORT until the report maker
    // is built into the store provider.
    HRESULT ComposeLocalFailureMessageWithAttachment(const wchar_t *description, const char *mimeText,
                                                     IMsgStore *store) override;

    // ---- Store sync flags (SynchronizerFlags.cpp).
    bool DetectShouldInitialSync();
    bool DetectShouldResumeInitialSync();
    // The cached answer of the initial sync; false (and the state reset) when it is missing or
    // damaged.
    bool GetInitialSyncResponse(std::wstring &xml);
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

protected:
    ~Synchronizer() override;

private:
    // The context of the store, released at the end of the caller's scope; empty when there is none.
    Util::ScopedInterface<Store::IStoreContext> FindContext();
    Mapi::NamedProps *NamedProps();
    ULONG StoreTag(int index, ULONG type);
    bool ReadStoreFlag(int index);
    HRESULT DeleteStoreProp(int index, ULONG type);
    HRESULT SaveStore();
    void ShowServerVersionBox();
    void HandleMaintenance(const wchar_t *text);
    IMAPIFolder *CreateSyncIssuesFolder(IMAPIFolder *parent, const wchar_t *name, bool syncIssues, SBinary &entryId);

    IMsgStore *m_pInnerStore;
    std::vector<BYTE> m_storeEntryId;
    Util::CriticalSection m_csSynchronizer;
    Util::CrossProcessLock m_cplSyncLock;
    LONG m_lUserCount = 0;
    HANDLE m_hAbortEvent = nullptr;
    volatile LONG m_lReloadAccountInfo = 0;
    Mapi::ProfileParams m_profileParams;
    std::wstring m_accountDisplayName;
    Rpc::KorvexConnection *m_pConnection = nullptr;
    CSyncDSDI *m_pSyncDSDI = nullptr;
};

}  // namespace Korvex::Sync
