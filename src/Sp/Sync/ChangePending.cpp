// Two-step recording: pending records written before the local call, committed or aborted after
// it, and the recording-session marker that tells a later reader whether creations may be missing.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <optional>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "Logging/KVXLogging.h"
#include "Mapi/Folder.h"
#include "Mapi/Message.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeManager.h"
#include "Sync/Held.h"
#include "Sync/ItemChangeRecords.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Sync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ChangePending.cpp";

// Holds the cache's cross-process lock, when there is a cache, for the scope.
class CacheHold {
public:
    // A null cache is allowed and makes this a no-op, so callers need no branch of their own. With
    // a cache the lock is held until the object goes out of scope, on early returns too.
    explicit CacheHold(CLocalStoreChanges *cache)
    {
        if (cache) {
            m_hold.emplace(cache->Lock(), TRUE);
        }
    }

private:
    std::optional<Util::AutoCrossProcessLock> m_hold;
};

}  // namespace

// Puts an associated message of the recording-session class into the IPM subtree, with the current
// writer's text as its subject, and keeps its entry id in the cache. A call that finds a marker id
// there does nothing, so repeated calls leave one marker. Each failure returns with the id still
// empty, and the next call tries again.
void ChangeManager::OpenRecordingSession()
{
    if (!m_pCache || !m_pStore) {
        return;
    }
    // Taken before the marker id is looked at and held until the new id is stored. Otherwise two
    // processes could both find it empty and each create a marker.
    Util::AutoCrossProcessLock hold(m_pCache->Lock(), TRUE);
    if (!m_pCache->SessionMarker().IsEmpty()) {
        return;
    }
    // Written through the store the context holds, so that the teardown can remove it.
    IMsgStore *store = m_pContext && m_pContext->GetInnerStore() ? m_pContext->GetInnerStore() : m_pStore;
    Mapi::CEntryID ipmEid(store, PR_IPM_SUBTREE_ENTRYID);
    ULONG type = 0;
    Held<IMAPIFolder> ipm;
    // The folder is opened with MAPI_MODIFY because a message is created in it below.
    if (ipmEid.IsEmpty() || FAILED(store->OpenEntry(ipmEid, ipmEid, nullptr, MAPI_MODIFY, &type, ipm.PutUnknown())) ||
        !ipm.p) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::OpenRecordingSession", __LINE__)(
            L"could not get ipm subtree for the recording session");
        return;
    }
    Held<IMessage> marker;
    if (FAILED(ipm.p->CreateMessage(nullptr, MAPI_ASSOCIATED, marker.Put())) || !marker.p) {
        return;
    }
    // A named variable, because the subject value below points into its buffer until SetProps has
    // run.
    std::wstring writer = ChangeWriter::Current().Text();
    SPropValue values[2];
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<wchar_t *>(kRecordingSessionClass);
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = writer.data();
    // KEEP_OPEN_READWRITE leaves the message usable after the save, so that its entry id can be
    // read from it for the cache. If either call fails, no id is stored.
    if (FAILED(marker.p->SetProps(2, values, nullptr)) || FAILED(marker.p->SaveChanges(KEEP_OPEN_READWRITE))) {
        return;
    }
    m_pCache->SessionMarker() = Mapi::CEntryID(marker.p);
}

// Creates the message, has the record write itself there as pending, then notes it in the cache.
// On success the record has its entry id and, if the caller asked for it, the open message is
// handed over with its reference. On failure `written` is not set and the record still belongs to
// the caller.
HRESULT ChangeManager::WritePending(IMAPIFolder *folder, ChangeRecord *record, IMessage **written,
                                    const SBinary *container)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::WritePending";
    Held<IMAPIFolder> ipm;
    // A delete record goes to the IPM subtree whatever folder was passed, and the delete callers
    // pass null. The folder it is later folded in travels separately, in the pending entry.
    if (record->ChangeOp() == CO_Delete) {
        ipm.p = IpmSubtree();
        folder = ipm.p;
    }
    Held<IMessage> message;
    if (!folder || FAILED(folder->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Put())) || !message.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"cannot create message for change record.");
        return MAPI_E_CALL_FAILED;
    }
    // PendTreeMembers passes the folder in which the deleted member lay. The value only borrows
    // the caller's bytes for the SetProps call.
    if (container && container->cb) {
        // Saved with the record below.
        SPropValue lay{};
        lay.ulPropTag = kPendingContainerTag;
        lay.Value.bin = *container;
        message.p->SetProps(1, &lay, nullptr);
    }
    // The record's time, the mark and the stamp under one hold of the cache lock.
    CacheHold hold(m_pCache);
    ChangeWriter writer = ChangeWriter::Current();
    // Must come before ToMapiMsg, which draws the record's time. With no cache, or one that cannot
    // answer, the clock is null and the record falls back to the process-wide clock.
    record->SetChangeClock(m_pCache && m_pCache->CanAnswer() ? m_pCache : nullptr);
    // Passing the writer's text is what makes the record pending: it gets the pending message
    // class and this text as its subject.
    HRESULT hr = record->ToMapiMsg(message.p, writer.Text().c_str());
    if (FAILED(hr)) {
        return hr;
    }
    // Only possible after the save, since the record learns its entry id there. A record that
    // failed to write returns above and leaves no pending mark in the cache.
    if (m_pCache) {
        m_pCache->AddPending({Mapi::CEntryID(record->Eid()), writer});
        m_pCache->Touch();
    }
    // Ownership moves to the caller: clearing the holder keeps it from releasing the reference
    // just handed out.
    if (written) {
        *written = message.p;
        message.p = nullptr;
    }
    return S_OK;
}

namespace {

// The entry of a written pending record, holding its open message and the folder it is folded
// in: the folder itself when given (its entry id is then not read), else that folder's entry id.
PendingChanges::Entry PendingEntry(ChangeRecord *record, IMessage *message, IMAPIFolder *folder,
                                   const Mapi::CEntryID &folderEid, const Mapi::CEntryID &sourceFolderEid = {})
{
    // The entry takes over the record and the message reference as they are. Of folder and entry
    // id just one is filled in, and Commit tells the two cases apart by that.
    PendingChanges::Entry entry;
    entry.record = record;
    entry.message = message;
    if (folder) {
        // The caller keeps its own reference and releases it, so the entry needs a second one.
        // Commit takes that one over.
        folder->AddRef();
        entry.folder = folder;
    } else {
        entry.folderEid = folderEid;
    }
    entry.sourceFolderEid = sourceFolderEid;
    return entry;
}

}  // namespace

// Must run while the messages still exist, because each one is opened for its type and id. Empty
// ids, missing items, unknown types and items that ask to be ignored get no entry, so the result
// can be shorter than the list. A null list gives an empty result.
PendingChanges ChangeManager::PendDeleteMessages(ENTRYLIST *entries)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::PendDeleteMessages";
    PendingChanges pending;
    if (!entries) {
        return pending;
    }
    Mapi::CEntryID parentEid;
    for (ULONG i = 0; i < entries->cValues; ++i) {
        SBinary *eid = &entries->lpbin[i];
        if (!eid->cb || !eid->lpb) {
            continue;
        }
        Mapi::Message item(eid, m_pStore);
        if (!item.Exists()) {
            continue;
        }
        // The parent is looked up once and then used for the rest, so the list must come from one
        // folder. If the first item is gone, the second supplies the parent and the third reuses
        // it. An item whose parent cannot be opened is skipped, and the next one tries again.
        if (parentEid.IsEmpty()) {
            Held<IMAPIFolder> parent(item.ParentMapiFolder());
            if (!parent.p) {
                ChangeLog::Error(kSource, function, __LINE__)(L"could not get the parent folder for item with EID: ");
                continue;
            }
            parentEid = Mapi::CEntryID(parent.p);
        }
        Mail::MailItemType type = item.KorvexMailItemType();
        if (type == Mail::Item_Unknown || item.IgnoreLocalChanges()) {
            continue;
        }
        auto *record = new DeleteItemChangeRecord(m_pStore, type, item.KorvexId(), eid, nullptr);
        // No folder to write in, as WritePending picks the IPM subtree for deletes. Only the
        // parent's entry id is kept, and Commit opens it later.
        AddPendingRecord(pending, nullptr, record, nullptr, parentEid);
    }
    return pending;
}

// Takes ownership of the record: it ends up in the batch or is deleted here, so callers must not
// touch it afterwards. `writeIn` is where the pending message is created, while `foldIn` or
// `foldEid` names the folder Commit folds it in. A failed write drops this one record and the
// caller carries on with the others.
void ChangeManager::AddPendingRecord(PendingChanges &pending, IMAPIFolder *writeIn, ChangeRecord *record,
                                     IMAPIFolder *foldIn, const Mapi::CEntryID &foldEid,
                                     const Mapi::CEntryID &sourceFolderEid, const SBinary *container)
{
    IMessage *message = nullptr;
    if (FAILED(WritePending(writeIn, record, &message, container))) {
        delete record;
        return;
    }
    pending.entries.push_back(PendingEntry(record, message, foldIn, foldEid, sourceFolderEid));
}

// Must run before the delete, as the folder is opened for its id and its parent. An empty result
// means that no record was written, which PendDeleteTree takes as its signal to stop.
PendingChanges ChangeManager::PendDeleteFolder(ULONG cb, ENTRYID *entryId)
{
    PendingChanges pending;
    SBinary eid{cb, reinterpret_cast<BYTE *>(entryId)};
    Mapi::Folder folder(&eid, m_pStore);
    Held<IMAPIFolder> parent(folder.Exists() ? folder.ParentMapiFolder() : nullptr);
    if (!parent.p) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::PendDeleteFolder", __LINE__)(
            L"could not get parent folder for folder with EID:");
        return pending;
    }
    auto *record = new DeleteItemChangeRecord(m_pStore, Mail::Item_Folder, folder.KorvexId(), &eid, nullptr);
    // The parent is already open, so the entry gets the folder itself and Commit does not have to
    // reopen it.
    AddPendingRecord(pending, nullptr, record, parent.p, {});
    return pending;
}

// The pending records are written in the destination and folded there too. The source's entry id
// goes along in each entry, because Commit needs it to bring over the object's earlier records.
// The same skip rules as for deletes apply, item by item.
PendingChanges ChangeManager::PendMoveMessages(IMAPIFolder *source, ENTRYLIST *entries, IMAPIFolder *destination)
{
    PendingChanges pending;
    if (!source || !entries || !destination) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::PendMoveMessages", __LINE__)(L"Invalid parameters");
        return pending;
    }
    Mapi::Folder sourceFolder(source, m_pStore);
    // Read once for the whole list. Each move record carries it as the folder the item came from.
    long sourceId = sourceFolder.KorvexId();
    Mapi::CEntryID sourceEid(source);
    for (ULONG i = 0; i < entries->cValues; ++i) {
        SBinary *eid = &entries->lpbin[i];
        if (!eid->cb || !eid->lpb) {
            continue;
        }
        Mapi::Message item(eid, m_pStore);
        Mail::MailItemType type = item.KorvexMailItemType();
        if (!item.Exists() || type == Mail::Item_Unknown || item.IgnoreLocalChanges()) {
            continue;
        }
        auto *record = new MoveItemChangeRecord(m_pStore, eid, type, item.KorvexId(), sourceId, nullptr);
        AddPendingRecord(pending, destination, record, destination, {}, sourceEid);
    }
    return pending;
}

// Works like PendMoveMessages for a single folder, but the moved folder is not opened here: the
// caller supplies its id, and only the source parent is asked for one.
PendingChanges ChangeManager::PendMoveFolder(IMAPIFolder *sourceParent, SBinary *folderEid, long korvexId,
                                             IMAPIFolder *destinationParent)
{
    PendingChanges pending;
    if (!sourceParent || !folderEid || !destinationParent) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::PendMoveFolder", __LINE__)(L"Invalid parameters");
        return pending;
    }
    Mapi::Folder source(sourceParent, m_pStore);
    auto *record = new MoveItemChangeRecord(m_pStore, folderEid, Mail::Item_Folder, korvexId, source.KorvexId(), nullptr);
    AddPendingRecord(pending, destinationParent, record, destinationParent, {}, Mapi::CEntryID(sourceParent));
    return pending;
}

// Picks the folder for an edit record: the given parent first, then the IPM subtree if it is the
// object itself, then the item's own parent. Whatever comes back carries a reference that the
// caller must release. The result is null when the item does not exist or its parent cannot be
// had.
IMAPIFolder *ChangeManager::EditRecordFolder(SBinary *objectEid, Mapi::KorvexMailItem &item, IMAPIFolder *parent,
                                             bool checkIpm)
{
    if (parent) {
        // The other paths return a new reference, so this one adds one as well and the caller can
        // release without knowing which path was taken.
        parent->AddRef();
        return parent;
    }
    // The IPM subtree keeps its own records; it is opened only when it is the object.
    if (checkIpm) {
        Mapi::CEntryID ipmEid;
        // The context's known id is tried first, and the store property is read only when that
        // gives nothing.
        if (m_pContext) {
            ipmEid = m_pContext->GetSpecialFolders().GetSpecialFolderEid(Store::MapiSpecialFolders::IpmSubtree);
        }
        if (ipmEid.IsEmpty()) {
            ipmEid = Mapi::CEntryID(m_pStore, PR_IPM_SUBTREE_ENTRYID);
        }
        ULONG same = 0;
        // Entry ids with different bytes can name the same object, so the store compares them. A
        // failed comparison counts as different and falls through to the item's parent.
        if (!ipmEid.IsEmpty() &&
            SUCCEEDED(m_pStore->CompareEntryIDs(objectEid->cb, reinterpret_cast<ENTRYID *>(objectEid->lpb), ipmEid,
                                                static_cast<ENTRYID *>(ipmEid), 0, &same)) &&
            same) {
            return IpmSubtree();
        }
    }
    return item.Exists() ? item.ParentMapiFolder() : nullptr;
}

// Shared gate of both PendEditMetaData overloads. It depends on the calling thread as well as on
// the type, so the same edit can be recorded on one thread and suppressed on another.
BOOL ChangeManager::RecordsMetaData(Mail::MailItemType type)
{
    if (type == Mail::Item_Unknown) {
        ChangeLog::Comment()(L"Suppressing change record (unsupported message type) for item with EID:");
        return FALSE;
    }
    // The category updater's keyword rewrites are the system's own.
    if (g_logger.IsThreadName(L"KEYWUPDR")) {
        ChangeLog::Warning(kSource, L"Korvex::Sync::ChangeManager::EditMetaData", __LINE__)(
            L"Suppressing change recording for change made by KEYWUPDR thread");
        return FALSE;
    }
    return TRUE;
}

// Common last step of both overloads. The folder is borrowed: the entry takes its own reference
// and the caller still releases the one it holds. A null folder is logged and gives an empty
// batch.
PendingChanges ChangeManager::PendMetaData(SBinary *objectEid, BOOL rename, Mail::MailItemType type, long korvexId,
                                           IMAPIFolder *folder)
{
    PendingChanges pending;
    if (!folder) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::EditMetaData", __LINE__)(
            L"could not get parent folder for item with EID:");
        return pending;
    }
    // Only `rename` varies here. The flag that PendEditContent sets to TRUE, and the ones it fills
    // from `nonDraft` and `alarmsOnly`, stay FALSE.
    auto *record = new EditItemChangeRecord(m_pStore, objectEid, type, FALSE, FALSE, korvexId, nullptr, rename, FALSE);
    AddPendingRecord(pending, folder, record, folder, {});
    return pending;
}

// An object the caller already has open is used directly; otherwise the item is opened through its
// entry id. The parent may be null, in which case EditRecordFolder finds the folder.
PendingChanges ChangeManager::PendEditMetaData(SBinary *objectEid, BOOL rename, IMAPIProp *object, IMAPIFolder *parent)
{
    if (!objectEid || !objectEid->cb) {
        return {};
    }
    Mapi::KorvexMailItem item =
        object ? Mapi::KorvexMailItem(object, m_pStore) : Mapi::KorvexMailItem(objectEid, m_pStore);
    Mail::MailItemType type = item.KorvexMailItemType();
    if (!RecordsMetaData(type)) {
        return {};
    }
    // Only a folder can be the IPM subtree.
    Held<IMAPIFolder> folder(EditRecordFolder(objectEid, item, parent, type == Mail::Item_Folder));
    return PendMetaData(objectEid, rename, type, item.KorvexId(), folder.p);
}

// For callers that already know type and id: the item is not opened at all. There is no search for
// the folder either, so `parent` must be given, or PendMetaData logs an error and records nothing.
PendingChanges ChangeManager::PendEditMetaData(SBinary *objectEid, BOOL rename, const KnownItem &item,
                                               IMAPIFolder *parent)
{
    if (!objectEid || !objectEid->cb || !RecordsMetaData(item.type)) {
        return {};
    }
    return PendMetaData(objectEid, rename, item.type, item.korvexId, parent);
}

// Differs from the metadata edit in two ways: the keyword updater's thread is not filtered out,
// and the object is not compared with the IPM subtree. An item of unknown type or without a folder
// gives an empty batch.
PendingChanges ChangeManager::PendEditContent(SBinary *objectEid, BOOL alarmsOnly, BOOL nonDraft, IMAPIProp *object,
                                              IMAPIFolder *parent)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::EditContent";
    PendingChanges pending;
    if (!objectEid || !objectEid->cb) {
        return pending;
    }
    Mapi::KorvexMailItem item =
        object ? Mapi::KorvexMailItem(object, m_pStore) : Mapi::KorvexMailItem(objectEid, m_pStore);
    Mail::MailItemType type = item.KorvexMailItemType();
    if (type == Mail::Item_Unknown) {
        ChangeLog::Comment()(L"Suppressing change record (unsupported message type) for item with EID:");
        return pending;
    }
    Held<IMAPIFolder> folder(EditRecordFolder(objectEid, item, parent, false));
    if (!folder.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not get parent folder for item with EID:");
        return pending;
    }
    // `alarmsOnly` is reduced to TRUE or FALSE, so a caller's nonzero value such as 2 arrives as
    // TRUE.
    auto *record = new EditItemChangeRecord(m_pStore, objectEid, type, TRUE, nonDraft, item.KorvexId(), nullptr, FALSE,
                                            alarmsOnly ? TRUE : FALSE);
    AddPendingRecord(pending, folder.p, record, folder.p, {});
    return pending;
}

// Runs after the copy was made, unlike the deletes, because the new message must be opened through
// its own entry id. The create record is written and folded in the folder where the copy now lies.
PendingChanges ChangeManager::PendCopyMessage(SBinary *copyEid, SBinary *)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::CreateItem";
    PendingChanges pending;
    if (!copyEid || !copyEid->cb || !copyEid->lpb) {
        return pending;
    }
    Mapi::Message item(copyEid, m_pStore);
    Held<IMAPIFolder> parent(item.Exists() ? item.ParentMapiFolder() : nullptr);
    if (!parent.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not get parent folder for item with EID:");
        return pending;
    }
    Mail::MailItemType type = item.KorvexMailItemType();
    if (type == Mail::Item_Unknown) {
        ChangeLog::Comment()(L"Suppressing change record (unsupported message type) for item with EID:");
        return pending;
    }
    if (item.IgnoreLocalChanges()) {
        ChangeLog::Comment()(L"change requested to be ignored");
        return pending;
    }
    auto *record = new CreateItemChangeRecord(m_pStore, type, copyEid, item.KorvexId(), nullptr);
    AddPendingRecord(pending, parent.p, record, parent.p, {});
    return pending;
}

namespace {

// A folder tree deeper than this is not followed further.
constexpr int kTreeDepthLimit = 128;

// The PR_ENTRYID of every message (or, with folders, every direct sub-folder) of the folder.
std::vector<Mapi::CEntryID> EntryIdsIn(IMAPIFolder *folder, bool folders)
{
    // Collects copies of the ids first, so that the row set is freed before the caller opens items
    // or descends. A failure gives the same empty list as an empty folder.
    std::vector<Mapi::CEntryID> out;
    Held<IMAPITable> table;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    SRowSet *rows = nullptr;
    // Without MAPI_ASSOCIATED the contents table lists ordinary messages only, so change records,
    // which are associated messages, do not show up as members.
    if (FAILED(folders ? folder->GetHierarchyTable(MAPI_UNICODE, table.Put())
                       : folder->GetContentsTable(MAPI_UNICODE, table.Put())) ||
        !table.p ||
        FAILED(HrQueryAllRows(table.p, reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows)) ||
        !rows) {
        return out;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        const SPropValue &eid = rows->aRow[r].lpProps[0];
        // MAPI returns an error-typed value in the column when a row lacks the property, so the
        // tag is checked before the binary is read.
        if (rows->aRow[r].cValues && eid.ulPropTag == PR_ENTRYID && eid.Value.bin.cb) {
            out.emplace_back(eid.Value.bin);
        }
    }
    FreeProws(rows);
    return out;
}

}  // namespace

// The root's record comes first. If it could not be written, the members are not recorded either.
PendingChanges ChangeManager::PendDeleteTree(ULONG cb, ENTRYID *entryId)
{
    PendingChanges pending = PendDeleteFolder(cb, entryId);
    if (pending.entries.empty()) {
        return pending;
    }
    std::vector<Mapi::CEntryID> visited;
    PendTreeMembers(pending, SBinary{cb, reinterpret_cast<BYTE *>(entryId)}, 0, visited);
    return pending;
}

// Records a folder's messages, then each sub-folder followed at once by that sub-folder's own
// members. `visited` is shared by the whole walk, so a folder reached twice is expanded once and a
// loop ends. Levels 0 to 127 are expanded: a folder at level 128 still gets its own record from
// its parent, but its contents do not.
void ChangeManager::PendTreeMembers(PendingChanges &pending, const SBinary &folderEid, int depth,
                                    std::vector<Mapi::CEntryID> &visited)
{
    const Mapi::CEntryID self(folderEid);
    if (depth >= kTreeDepthLimit || std::find(visited.begin(), visited.end(), self) != visited.end()) {
        return;
    }
    visited.push_back(self);
    Held<IMAPIFolder> folder(OpenFolder(folderEid));
    if (!folder.p) {
        return;
    }
    for (Mapi::CEntryID &eid : EntryIdsIn(folder.p, false)) {
        SBinary *bin = eid;
        Mapi::Message item(bin, m_pStore);
        Mail::MailItemType type = item.KorvexMailItemType();
        if (!item.Exists() || type == Mail::Item_Unknown || item.IgnoreLocalChanges()) {
            continue;
        }
        auto *record = new DeleteItemChangeRecord(m_pStore, type, item.KorvexId(), bin, nullptr);
        // Messages are folded by the folder's entry id. The last argument stores that same id in
        // the pending message.
        AddPendingRecord(pending, nullptr, record, nullptr, self, {}, &folderEid);
    }
    for (Mapi::CEntryID &eid : EntryIdsIn(folder.p, true)) {
        SBinary *bin = eid;
        Mapi::Folder child(bin, m_pStore);
        if (!child.Exists()) {
            continue;
        }
        auto *record = new DeleteItemChangeRecord(m_pStore, Mail::Item_Folder, child.KorvexId(), bin, nullptr);
        // The sub-folder's record is added before the descent, so a parent precedes its members in
        // the batch.
        AddPendingRecord(pending, nullptr, record, folder.p, {}, {}, &folderEid);
        PendTreeMembers(pending, *bin, depth + 1, visited);
    }
}

// To be called once the local call has succeeded. Each record is taken through the same steps in
// batch order, and the batch is empty afterwards, so a second call would do nothing.
void ChangeManager::Commit(PendingChanges &pending)
{
    // Records of one call share their folder: it is looked at once.
    FoldPlace place;
    for (PendingChanges::Entry &entry : pending.entries) {
        ChangeRecord *record = entry.record;
        // The holder takes over the entry's reference, and the entry's pointer is cleared so that
        // it is not released twice.
        Held<IMAPIFolder> folder(entry.folder);
        entry.folder = nullptr;
        // Entries made with an id only have their folder opened now.
        if (!folder.p && !entry.folderEid.IsEmpty()) {
            folder.p = OpenFolder(*static_cast<SBinary *>(entry.folderEid));
        }
        // Earlier records of the moved object are brought from the source to the destination
        // first, so that they are in place when the move record is folded there.
        if (record->ChangeOp() == CO_Move && !entry.sourceFolderEid.IsEmpty()) {
            Held<IMAPIFolder> source(OpenFolder(*static_cast<SBinary *>(entry.sourceFolderEid)));
            MoveChangeRecords(record->ObjectEid(), source.p, folder.p);
        }
        {
            // The cache's steps of one record under one hold of its lock.
            CacheHold hold(m_pCache);
            Fold(folder.p, record, Write::Commit, entry.message, &place);
        }
        // The id mapping goes only after the delete record is folded. Abort leaves it alone, since
        // there the object still exists.
        if (record->ChangeOp() == CO_Delete) {
            RemoveFromIdMap(record->KorvexId());
        }
    }
    pending = PendingChanges();  // frees the records and what their entries held
}

// For a local call that failed: each pending record is dropped instead of folded, and then the
// batch frees the record objects.
void ChangeManager::Abort(PendingChanges &pending)
{
    for (PendingChanges::Entry &entry : pending.entries) {
        DropPending(entry.record);
    }
    pending = PendingChanges();
}

}  // namespace Korvex::Sync
