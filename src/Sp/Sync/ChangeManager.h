// The one place through which local changes become change records and pending records are read
// and removed. A short-lived object for one operation on one store:
//   ChangeManager(store).CreateItem(&entryId);
// New changes meet the object's pending records and are folded with them; reads go through the
// process's change cache and fall back to scanning the store.
//
// Two-step recording. A deletion, a move and an edit can be written before the local call as a
// pending record (class "IPM.Korvex.Change.Pending", its writer's process id and creation time in
// PR_SUBJECT_W), where the final record goes (the store's message and folder objects record so; a
// copy's creation takes the same two steps around the removal of its marks):
//   PendingChanges pending = manager.PendDeleteMessages(list);
//   HRESULT hr = inner->DeleteMessages(list, ...);
//   SUCCEEDED(hr) ? manager.Commit(pending) : manager.Abort(pending);
// Pending records are invisible to reads, counts and pushes; Commit turns each into the final
// record in one save, then folds it; Abort removes them. A pending record whose writer has ended
// is resolved by the next reload under the cache lock: a deletion is committed when its object is
// gone and dropped when it is still there (or when the server never had the object and its create
// record is gone), any other kind committed when its object exists and dropped when it does not.
// Creations are recorded after the first save. A process opens a recording session on each store
// when it sets up the store's context (OpenRecordingSession: a marker message of its own in the IPM
// subtree, removed by FreeChangeCache); a marker whose writer has ended makes the next reload run the missed-creation
// scan: every unhidden message and folder of a supported kind in a folder that is not local, with
// no server id, no ignore mark and no create record, gets one ("Recovered %d unrecorded creations").
// A copy is found by its copy mark: the scan also records a marked copy that has no create record
// (a same-store copy carries its source's server id) and takes the marks off copies and sources.
// The deletions of a folder tree (PendDeleteTree) name the folder each object lay in: an ended
// writer's deletion is committed only while that folder is still there, as its own deletion
// covers what it held.
// A reload also removes records that a newer record of the same object supersedes (a delete
// supersedes everything, a create every later change but a note's metadata edits and a delete
// removes both, a move the earlier moves, a content edit earlier metadata and alarms-only edits, an
// edit of a kind already recorded adds nothing),
// so that a fold cut short leaves no superseded record to push.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <set>
#include <vector>

#include "KvxExports.h"
#include "Mapi/CEntryID.h"
#include "Mapi/MailItemType.h"
#include "Sync/CLocalStoreChanges.h"
#include "Sync/ChangeWriter.h"

namespace Korvex::Mapi {
class KorvexMailItem;
class NamedProps;
}
namespace Korvex::Store {
class IStoreContext;
}

namespace Korvex::Sync {

class ChangeList;
class ChangeRecord;
class CLocalStoreChanges;


constexpr const wchar_t kPendingChangeClass[] = L"IPM.Korvex.Change.Pending";
constexpr const wchar_t kRecordingSessionClass[] = L"IPM.Korvex.Change.Session";
// On a pending deletion of a folder tree's member: the entry id of the folder it lay in.
constexpr ULONG kPendingContainerTag = PROP_TAG(PT_BINARY, 0x6790);

// Records written by a Pend... call, committed or aborted once by the caller.
struct KVXSTORE_API PendingChanges {
    struct Entry {
        ChangeRecord *record = nullptr;  // owned
        // The folder the record is folded in (a reference; the commit need not open it again),
        // or, when it is not held, its entry id.
        IMAPIFolder *folder = nullptr;
        Mapi::CEntryID folderEid;
        Mapi::CEntryID sourceFolderEid;  // moves: the folder the object leaves
        IMessage *message = nullptr;     // the pending record message, kept open for the commit
    };
    PendingChanges() = default;
    ~PendingChanges();
    PendingChanges(PendingChanges &&other) noexcept;
    PendingChanges &operator=(PendingChanges &&other) noexcept;
    PendingChanges(const PendingChanges &) = delete;
    PendingChanges &operator=(const PendingChanges &) = delete;
    std::vector<Entry> entries;
};

// What a caller read of an item already (from a contents table row): its type and server id.
struct KnownItem {
    Mail::MailItemType type = Mail::Item_Unknown;
    long korvexId = 0;
};

class KVXSTORE_API ChangeManager {
public:
    explicit ChangeManager(IMsgStore *store);
    ~ChangeManager();
    ChangeManager(const ChangeManager &) = delete;
    ChangeManager &operator=(const ChangeManager &) = delete;

    static void FreeChangeCache();

    // Recording.
    void CreateFolder(IMAPIFolder *folder);
    BOOL CreateItem(SBinary *objectEid);
    void CopyMessage(SBinary *copyEid, SBinary *sourceEid);
    void EditMetaData(SBinary *objectEid, BOOL rename);
    void EditContent(SBinary *objectEid, BOOL alarmsOnly, BOOL nonDraft);
    void MoveMessages(IMAPIFolder *source, ENTRYLIST *entries, long *korvexIds, Mail::MailItemType *types);
    void MoveFolder(IMAPIFolder *sourceParent, SBinary *folderEid, long korvexId, IMAPIFolder *destinationParent);
    void DeleteFolder(ULONG cb, ENTRYID *entryId);
    void DeleteItem(long korvexId, IMAPIFolder *parent, Mail::MailItemType type);
    void DeleteMessages(ENTRYLIST *entries);

    // Two-step recording (see above).
    void OpenRecordingSession();
    PendingChanges PendDeleteMessages(ENTRYLIST *entries);
    PendingChanges PendDeleteFolder(ULONG cb, ENTRYID *entryId);
    PendingChanges PendMoveMessages(IMAPIFolder *source, ENTRYLIST *entries, IMAPIFolder *destination);
    PendingChanges PendMoveFolder(IMAPIFolder *sourceParent, SBinary *folderEid, long korvexId,
                                  IMAPIFolder *destinationParent);
    // The caller may hand in the object, already open, and the folder that holds it; what is not
    // given is opened by entry id.
    PendingChanges PendEditMetaData(SBinary *objectEid, BOOL rename, IMAPIProp *object = nullptr,
                                    IMAPIFolder *parent = nullptr);
    PendingChanges PendEditContent(SBinary *objectEid, BOOL alarmsOnly, BOOL nonDraft, IMAPIProp *object = nullptr,
                                   IMAPIFolder *parent = nullptr);
    // A metadata edit of a message of the parent folder, known from its row (it is not opened).
    PendingChanges PendEditMetaData(SBinary *objectEid, BOOL rename, const KnownItem &item, IMAPIFolder *parent);
    // The creation of a copy found after the local call (as CopyMessage).
    PendingChanges PendCopyMessage(SBinary *copyEid, SBinary *sourceEid);
    // The folder's deletion first, then those of every message and sub-folder below it.
    PendingChanges PendDeleteTree(ULONG cb, ENTRYID *entryId);
    void Commit(PendingChanges &pending);
    void Abort(PendingChanges &pending);

    // Low-level recording.
    void AddChangeWithFolding(IMAPIFolder *folder, ChangeRecord *record);
    HRESULT AddChange(IMAPIFolder *folder, ChangeRecord *record);

    // Reading and removing.
    ChangeList *GetLocalChanges(IMAPIFolder *folder, SRestriction *restriction, BOOL recurse);
    ChangeList *GetAllLocalChanges();
    ChangeList *GetLocalChangesForID(long korvexId, IMAPIFolder *folder);
    ChangeList *GetRelatedChanges(IMAPIFolder *folder, const SBinary &objectEid, BOOL excludePushed);
    BOOL IsItemLocallyDeleted(long korvexId);
    ChangeList *GetRelatedApptDeletionChanges(const SBinary &objectUid);
    bool FindAndDeleteExistingApptsWithRelatedUID(ChangeRecord *record);
    void DeleteChangeRecord(ChangeRecord *record, IMAPIFolder *folder);
    void CancelFolderChanges(SBinary *folderEid);
    BOOL UpdateTimestamp(ChangeRecord *record);
    void MoveChangeRecords(const SBinary &objectEid, IMAPIFolder *source, IMAPIFolder *destination);
    ChangeRecord *ChangeRecordFromMessage(IMessage *message);
    void BeginPushChangeRecord(ChangeRecord *record);
    void EndPushChangeRecord(ChangeRecord *record);

    // The full scan a reload runs: resolves pending records of ended writers, runs the
    // missed-creation scan after an ended session, removes superseded records. Live pending
    // records are reported in pending. Null on failure.
    ChangeList *ScanForCache(std::vector<PendingMark> *pending);

    IMsgStore *Store() const { return m_pStore; }
    CLocalStoreChanges *Cache() const { return m_pCache; }

private:
    // How a folded record reaches the store.
    enum class Write { New, Commit };
    // What a fold found out about its folder (local, or its creation recorded), kept for the other
    // records of one commit in the same folder; holds a reference to the folder.
    struct FoldPlace {
        FoldPlace() = default;
        ~FoldPlace();
        FoldPlace(const FoldPlace &) = delete;
        FoldPlace &operator=(const FoldPlace &) = delete;
        IMAPIFolder *folder = nullptr;
        bool local = false;
    };
    // A commit's fold may be handed the pending record's message, still open.
    void Fold(IMAPIFolder *folder, ChangeRecord *record, Write write, IMessage *pendingMessage = nullptr,
              FoldPlace *place = nullptr);
    // FALSE for a local folder; records the creation of a folder the server does not have yet.
    bool PrepareFoldFolder(IMAPIFolder *folder);
    HRESULT WriteRecord(IMAPIFolder *folder, ChangeRecord *record, Write write, IMessage *pending);
    HRESULT CommitInPlace(IMAPIFolder *folder, ChangeRecord *record, IMessage *pending);
    void DropPending(ChangeRecord *record);
    // Writes the pending record; its message is handed out, open, when asked for.
    HRESULT WritePending(IMAPIFolder *folder, ChangeRecord *record, IMessage **written = nullptr,
                         const SBinary *container = nullptr);
    // Writes the pending record (deleted when that fails) and adds its entry, folded in foldIn or
    // the folder of foldEid.
    void AddPendingRecord(PendingChanges &pending, IMAPIFolder *writeIn, ChangeRecord *record, IMAPIFolder *foldIn,
                          const Mapi::CEntryID &foldEid, const Mapi::CEntryID &sourceFolderEid = {},
                          const SBinary *container = nullptr);
    void PendTreeMembers(PendingChanges &pending, const SBinary &folderEid, int depth,
                         std::vector<Mapi::CEntryID> &visited);
    // The folder an edit record of the object goes to: the IPM subtree for the subtree itself,
    // else the given parent or the object's own (null when none opens).
    IMAPIFolder *EditRecordFolder(SBinary *objectEid, Mapi::KorvexMailItem &item, IMAPIFolder *parent,
                                  bool checkIpm);
    // FALSE (with the reason logged) for an item whose metadata edits are not recorded.
    BOOL RecordsMetaData(Mail::MailItemType type);
    PendingChanges PendMetaData(SBinary *objectEid, BOOL rename, Mail::MailItemType type, long korvexId,
                                IMAPIFolder *folder);
    IMAPIFolder *IpmSubtree();
    IMAPIFolder *OpenFolder(const SBinary &eid);
    // What a scan found besides records: pending records with their writers, session markers.
    struct ScanExtras {
        std::vector<std::pair<ChangeRecord *, ChangeWriter>> pending;  // records owned by the scan
        std::vector<PendingMark> sessions;
    };
    void ScanFolder(IMAPIFolder *folder, SRestriction *restriction, BOOL recurse, ChangeList *out, ScanExtras *extras);
    void ScanOwnRecords(IMAPIFolder *folder, SRestriction *restriction, ChangeList *out, ScanExtras *extras);
    void ResolvePending(ScanExtras &extras, ChangeList *records, std::vector<PendingMark> *live);
    BOOL ObjectExists(const SBinary &eid);
    void DeleteMessage(IMAPIFolder *folder, const SBinary &eid);
    int RecoverCreations(ChangeList *records);
    // A marked message met by the recovery: a copy without a create record is recorded; the marks go.
    void RecordRecoveredCreation(IMAPIFolder *parent, const SBinary &eid, Mail::MailItemType type, long korvexId,
                                 ChangeList *records, int &recovered);
    void RecoverCopy(IMAPIFolder *folder, const SBinary &eid, const SPropValue &source, ChangeList *records,
                     std::set<Mapi::CEntryID> &created, int &recovered);
    // A marked folder met by the recovery: one copied here from another store whose call did not
    // get to record it has its whole tree recorded; the marks go.
    void RecoverFolderCopy(IMAPIFolder *parent, const SBinary &eid, const SPropValue &source, ChangeList *records,
                           std::set<Mapi::CEntryID> &created, int &recovered);
    void RecordCopiedTree(IMAPIFolder *parent, const SBinary &eid, ChangeList *records,
                          std::set<Mapi::CEntryID> &created, int &recovered, int depth);
    void RemoveSuperseded(ChangeList *records);
    void RecordAppointmentEdit(IMAPIFolder *folder, ChangeRecord *record, long korvexId);
    void ScheduleSync();
    // On Outlook's main thread: the written record's kind and the number of records to push. A
    // null folder is the one that holds the record, opened only on that thread.
    void LogChangeToPush(IMAPIFolder *folder, ChangeRecord *record);
    void RemoveFromIdMap(long korvexId);

    IMsgStore *m_pStore = nullptr;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    Store::IStoreContext *m_pContext = nullptr;
    CLocalStoreChanges *m_pCache = nullptr;
};

}  // namespace Korvex::Sync
