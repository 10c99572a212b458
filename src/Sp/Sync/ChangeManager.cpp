/*
 * Turns local changes to a store's folders and items into change records, kept as associated
 * messages in the store and mirrored in the process's change cache. The recording methods open the
 * object, find its type and parent folder, build a record on the stack and hand it to
 * AddChangeWithFolding. AddChange does a plain write: it saves the message first, then updates the
 * cache, asks for a sync and logs the result. The constructor finds the cache and the context that
 * the methods share; either can be null, so they are tested before use. The deletion methods read
 * what they need from the object itself, so they must run while it can still be opened.
 */
#include "Sync/ChangeManager.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <string>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Environment/ProcessIdentity.h"
#include "IdMap/IdMapper.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/Message.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Rpc/ConnectionMgr.h"
#include "Sync/CLocalChangesMap.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeMapi.h"
#include "Sync/Held.h"
#include "Sync/ItemChangeRecords.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Sync {

using Mapi::Memory;
using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ChangeManager.cpp";

void DumpEid(const wchar_t *text, const SBinary &eid, bool error, const wchar_t *function, int line)
{
    // At most 1000 bytes are dumped. Two digits a byte and a terminator make the buffer: an id of
    // 24 bytes needs 49 characters.
    ULONG length = eid.cb > 1000 ? 1000 : eid.cb;
    std::string hex(2 * length + 1, '\0');
    if (eid.lpb) {
        BytesToHexString(eid.lpb, length, hex.data());
    }
    // Cuts the text at the first terminator. With a null pointer the buffer is still all zeros, so
    // only the caller's text is logged.
    std::wstring wide(hex.c_str(), hex.c_str() + std::strlen(hex.c_str()));
    if (error) {
        ChangeLog::Error(kSource, function, line)(L"%s%s", text, wide.c_str());
    } else {
        ChangeLog::Warning(kSource, function, line)(L"%s%s", text, wide.c_str());
    }
}

// The record of a pending entry and the objects it holds open.
void Free(PendingChanges::Entry &entry)
{
    delete entry.record;
    // Each pointer is nulled once given up, so freeing the same entry again does nothing.
    entry.record = nullptr;
    if (entry.message) {
        entry.message->Release();
        entry.message = nullptr;
    }
    if (entry.folder) {
        entry.folder->Release();
        entry.folder = nullptr;
    }
}

}  // namespace

PendingChanges::~PendingChanges()
{
    for (Entry &entry : entries) {
        Free(entry);
    }
}

PendingChanges::PendingChanges(PendingChanges &&other) noexcept : entries(std::move(other.entries))
{
    // Entries own raw pointers. The source has to end up empty, or both destructors would free the
    // same records and references.
    other.entries.clear();
}

PendingChanges &PendingChanges::operator=(PendingChanges &&other) noexcept
{
    if (this != &other) {
        // The vector's assignment would only drop the old pointers, so the records and references
        // held until now are freed first.
        for (Entry &entry : entries) {
            Free(entry);
        }
        entries = std::move(other.entries);
        other.entries.clear();
    }
    return *this;
}

// Never fails outright: what cannot be found is logged and left null. The store is kept without
// AddRef, so the caller must hold it for as long as this object lives.
ChangeManager::ChangeManager(IMsgStore *store) : m_pStore(store)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::ChangeManager";
    if (!store) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not init local changes cache ...");
        return;
    }
    Mapi::CEntryID storeEid(store, PR_STORE_ENTRYID);
    // The cache comes from the process-wide map, keyed by the store's entry id. It is shared and
    // outlives this object, which is why the destructor leaves it alone.
    m_pCache = storeEid.IsEmpty() ? nullptr : CLocalChangesMap::Instance().GetLocalStoreChanges(storeEid);
    if (!m_pCache) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not init local changes cache ...");
    }
    m_pNamedProps = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    if (!m_pNamedProps) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not init name props...");
    }
    // The context is found by the store entry id just read.
    const bool found = storeEid.IsEmpty()
                           ? Store::g_StoreContextManager.GetContextForStore(store, &m_pContext, 0)
                           : Store::g_StoreContextManager.GetContextForStore(*static_cast<SBinary *>(storeEid),
                                                                             &m_pContext, 0);
    if (!found) {
        // Reset so that the destructor does not release a context that was not obtained.
        m_pContext = nullptr;
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to find context for store");
    }
}

ChangeManager::~ChangeManager()
{
    // Gives back the reference that the constructor's lookup handed out.
    if (m_pContext) {
        m_pContext->Release();
    }
}

// For each cache with a session marker, goes from the store's context to the marker message and on
// to its parent folder, because MAPI deletes a message through its folder. A step that fails
// leaves that marker in place, and the next reload then treats the session as one that did not end
// properly.
void ChangeManager::FreeChangeCache()
{
    // A clean end of this process's recording sessions: their markers go with the caches.
    CLocalChangesMap::Instance().FreeChangeRecords([](CLocalStoreChanges &cache) {
        if (cache.SessionMarker().IsEmpty()) {
            return;
        }
        Store::IStoreContext *context = nullptr;
        SBinary storeEid = *const_cast<Mapi::CEntryID &>(cache.StoreEid()).operator SBinary *();
        if (!Store::g_StoreContextManager.GetContextForStore(storeEid, &context, 1) || !context) {
            return;
        }
        if (IMsgStore *store = context->GetInnerStore()) {
            ULONG type = 0;
            Held<IMessage> marker;
            SBinary *eid = cache.SessionMarker();
            if (SUCCEEDED(store->OpenEntry(eid->cb, reinterpret_cast<ENTRYID *>(eid->lpb), nullptr, MAPI_MODIFY, &type,
                                           marker.PutUnknown())) &&
                marker.p) {
                SPropValue *parent = nullptr;
                // The marker's own parent is asked for, so this code need not know in which folder
                // the marker was written.
                if (SUCCEEDED(HrGetOneProp(marker.p, PR_PARENT_ENTRYID, &parent)) && parent) {
                    Held<IMAPIFolder> folder;
                    if (SUCCEEDED(store->OpenEntry(parent->Value.bin.cb,
                                                   reinterpret_cast<ENTRYID *>(parent->Value.bin.lpb), nullptr,
                                                   MAPI_MODIFY, &type, folder.PutUnknown())) &&
                        folder.p) {
                        ENTRYLIST list{1, eid};
                        folder.p->DeleteMessages(&list, 0, nullptr, 0);
                    }
                    // The parent's entry id lies inside this buffer, so it is freed only after the
                    // folder has been opened with it.
                    Memory::FreeBuffer(parent);
                }
            }
        }
        context->Release();
    });
}

// Returns a reference that the caller must release, or null for an empty id, a failed open or an
// object that is not a folder.
IMAPIFolder *ChangeManager::OpenFolder(const SBinary &eid)
{
    if (!m_pStore || !eid.cb) {
        return nullptr;
    }
    ULONG type = 0;
    IMAPIFolder *folder = nullptr;
    // OpenEntry also succeeds for the id of a message, so the returned type is tested before the
    // pointer is used as a folder.
    if (FAILED(m_pStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                                   reinterpret_cast<IUnknown **>(&folder))) ||
        type != MAPI_FOLDER) {
        if (folder) {
            folder->Release();
        }
        return nullptr;
    }
    return folder;
}

// The caller owns the returned reference. The context's special folder is tried first; without a
// context, or when that folder does not open, the entry id is read from the store's own property.
IMAPIFolder *ChangeManager::IpmSubtree()
{
    if (m_pContext) {
        const SBinary &eid = m_pContext->GetSpecialFolders().GetSpecialFolderEid(Store::MapiSpecialFolders::IpmSubtree);
        if (IMAPIFolder *folder = OpenFolder(eid)) {
            return folder;
        }
    }
    Mapi::CEntryID eid(m_pStore, PR_IPM_SUBTREE_ENTRYID);
    return eid.IsEmpty() ? nullptr : OpenFolder(*static_cast<SBinary *>(eid));
}

// Existing means that the object can be opened right now. A failed open counts as absent whatever
// its cause, and MoveFolder then records a deletion instead of a move.
BOOL ChangeManager::ObjectExists(const SBinary &eid)
{
    if (!m_pStore || !eid.cb) {
        return FALSE;
    }
    ULONG type = 0;
    Held<IUnknown> object;
    return SUCCEEDED(m_pStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_BEST_ACCESS,
                                         &type, object.Put())) &&
           object.p;
}

void ChangeManager::DeleteMessage(IMAPIFolder *folder, const SBinary &eid)
{
    if (folder && eid.cb) {
        // ENTRYLIST wants a non-const SBinary. Only the structure is copied; the id bytes still
        // belong to the caller and must last through the call.
        SBinary entry = eid;
        ENTRYLIST list{1, &entry};
        folder->DeleteMessages(&list, 0, nullptr, 0);
    }
}

void ChangeManager::ScheduleSync()
{
    if (!m_pContext) {
        return;
    }
    // The first test is enough by itself. Otherwise all three others must hold: with sync on
    // change enabled but the connection offline, nothing is scheduled and the record just waits in
    // the store.
    if (Mapi::IsBESKVX() || (Util::IsSyncEnabledForThisProcess() && Mapi::SyncOnChangeEnabled() &&
                             !Rpc::gConnMgr.IsOffline())) {
        m_pContext->ScheduleStoreSync();
    }
}

void ChangeManager::RemoveFromIdMap(long korvexId)
{
    if (m_pContext && m_pContext->GetIdMapper()) {
        m_pContext->GetIdMapper()->Remove(korvexId);
    }
}

// Writes one record without folding it. S_FALSE means that the item asked for its changes to be
// ignored and nothing was written; since SUCCEEDED accepts it too, a caller that needs to know
// must compare with S_OK.
HRESULT ChangeManager::AddChange(IMAPIFolder *folder, ChangeRecord *record)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::AddChange";
    if (!record || !m_pStore) {
        return E_INVALIDARG;
    }
    std::wstring name = FolderNameForLog(folder);
    ChangeLog::Comment()(L"Change occurred in folder '%s'", name.c_str());
    if (record->ObjectEid().cb) {
        SBinary eid = record->ObjectEid();
        Mapi::KorvexMailItem item(&eid, m_pStore);
        if (item.Exists() && item.IgnoreLocalChanges()) {
            ChangeLog::Comment()(L"change requested to be ignored");
            return S_FALSE;
        }
    } else {
        ChangeLog::Warning(kSource, function, __LINE__)(L"No ChangedObjectEid.");
    }
    DumpChangeRecord(record);
    Held<IMAPIFolder> ipm;
    IMAPIFolder *target = folder;
    // A deletion is recorded in the IPM subtree, so that its record outlives the folder the object
    // lay in, should that folder be deleted as well.
    if (record->ChangeOp() == CO_Delete) {
        ipm.p = IpmSubtree();
        target = ipm.p;
    }
    Held<IMessage> message;
    // An associated message lies in the folder's hidden contents, apart from the ordinary items.
    if (!target || FAILED(target->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Put())) || !message.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"cannot create message for change record.");
        return MAPI_E_CALL_FAILED;
    }
    // The clock is set before the record is written. The cache serves as one only while it can
    // answer; otherwise the record gets null.
    record->SetChangeClock(m_pCache && m_pCache->CanAnswer() ? m_pCache : nullptr);
    HRESULT hr = record->ToMapiMsg(message.p);
    // The entry id is how the record's message is found again for an update or a removal, so a
    // write that yields none counts as failed. If the write itself reported success, a general
    // failure code is returned in its place.
    if (FAILED(hr) || !record->Eid().cb) {
        ChangeLog::Error(kSource, function, __LINE__)(L"cannot add cached change record. EntryID is missing");
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    // Follows the write, so that a record which could not be stored never enters the cache through
    // here.
    if (m_pCache) {
        m_pCache->AddChangeRecord(record, this);
    }
    ScheduleSync();
    LogChangeToPush(target, record);
    return S_OK;
}

void ChangeManager::LogChangeToPush(IMAPIFolder *folder, ChangeRecord *record)
{
    // The name is compared with its padding of four blanks. Testing it first spares other threads
    // the opening of the parent folder and the counting of records.
    if (!g_logger.IsThreadName(L"MAIN    ")) {
        return;
    }
    // Indexed by the numeric value of ChangeOp, so the order must match that type: 0 logs CREATE,
    // 3 logs EDIT, and 4 or -1 logs UNKNOWN.
    static const wchar_t *const kinds[] = {L"CREATE", L"DELETE", L"MOVE", L"EDIT"};
    const int op = record->ChangeOp();
    // Filled only when no folder was passed. The caller's folder stays out of it, because that
    // reference is not ours to release.
    Held<IMAPIFolder> parent(folder ? nullptr : record->ParentFolder());
    std::wstring name = FolderNameForLog(folder ? folder : parent.p);
    ChangeLog::Comment()(L"%s in folder '%s' - Changes to push: %d", op >= 0 && op < 4 ? kinds[op] : L"UNKNOWN",
                         name.c_str(), m_pCache ? m_pCache->NumChanges(this) : 0);
}

// Expects a folder that already exists in the store. The record is folded in the parent, so
// without a parent nothing is recorded.
void ChangeManager::CreateFolder(IMAPIFolder *folder)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::CreateFolder";
    if (!folder) {
        return;
    }
    Mapi::Folder access(folder, m_pStore);
    Mapi::CEntryID eid(folder);
    Held<IMAPIFolder> parent(access.ParentMapiFolder());
    if (!parent.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not get parent folder for folder:");
        Mapi::DumpFolderInfo(folder, m_pStore, "folder", FALSE);
        return;
    }
    CreateItemChangeRecord record(m_pStore, Mail::Item_Folder, eid, access.KorvexId(), nullptr);
    AddChangeWithFolding(parent.p, &record);
}

// TRUE means that a record was handed on for folding. A failure to write it is not reported, since
// AddChangeWithFolding returns nothing.
BOOL ChangeManager::CreateItem(SBinary *objectEid)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::CreateItem";
    if (!objectEid || !objectEid->cb) {
        return FALSE;
    }
    Mapi::Message item(objectEid, m_pStore);
    Held<IMAPIFolder> parent(item.Exists() ? item.ParentMapiFolder() : nullptr);
    if (!parent.p) {
        DumpEid(L"could not get parent folder for item with EID:", *objectEid, true, function, __LINE__);
        return FALSE;
    }
    Mail::MailItemType type = item.KorvexMailItemType();
    // A type that is not supported is an expected case, hence the warning here and the error for a
    // missing parent above.
    if (type == Mail::Item_Unknown) {
        DumpEid(L"Suppressing change record (unsupported message type) for item with EID:", *objectEid, false,
                function, __LINE__);
        return FALSE;
    }
    CreateItemChangeRecord record(m_pStore, type, objectEid, item.KorvexId(), nullptr);
    AddChangeWithFolding(parent.p, &record);
    return TRUE;
}

// A copy counts as a new item in its own right, so the source's id plays no part in the record.
void ChangeManager::CopyMessage(SBinary *copyEid, SBinary *) { CreateItem(copyEid); }

// Takes the two-step path but commits at once, so an edit that has already happened goes through
// the same checks as one that is pended.
void ChangeManager::EditMetaData(SBinary *objectEid, BOOL rename)
{
    PendingChanges pending = PendEditMetaData(objectEid, rename);
    Commit(pending);
}

void ChangeManager::EditContent(SBinary *objectEid, BOOL alarmsOnly, BOOL nonDraft)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::EditContent";
    if (!objectEid || !objectEid->cb) {
        return;
    }
    Mapi::KorvexMailItem item(objectEid, m_pStore);
    Mail::MailItemType type = item.KorvexMailItemType();
    if (type == Mail::Item_Unknown) {
        DumpEid(L"Suppressing change record (unsupported message type) for item with EID:", *objectEid, false,
                function, __LINE__);
        return;
    }
    Held<IMAPIFolder> parent(item.Exists() ? item.ParentMapiFolder() : nullptr);
    if (!parent.p) {
        DumpEid(L"could not get parent folder for item with EID:", *objectEid, true, function, __LINE__);
        return;
    }
    // The record carries both flags, as folding weighs an edit that touched only alarms
    // differently from a full content edit.
    EditItemChangeRecord record(m_pStore, objectEid, type, TRUE, nonDraft, item.KorvexId(), nullptr, FALSE,
                                alarmsOnly ? TRUE : FALSE);
    AddChangeWithFolding(parent.p, &record);
}

// Runs after the local move: the ids must open the items where they lie now, and the destination
// is read from the items themselves. The two arrays are optional but work only as a pair, each
// with one element per entry.
void ChangeManager::MoveMessages(IMAPIFolder *source, ENTRYLIST *entries, long *korvexIds, Mail::MailItemType *types)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::MoveMessages";
    if (!source || !entries) {
        ChangeLog::Error(kSource, function, __LINE__)(L"source folder does not exist, no CHANGE record will be created");
        return;
    }
    Mapi::Folder sourceFolder(source, m_pStore);
    long sourceId = sourceFolder.KorvexId();
    Held<IMAPIFolder> destination;
    for (ULONG i = 0; i < entries->cValues; ++i) {
        SBinary *eid = &entries->lpbin[i];
        if (!eid->cb) {
            continue;
        }
        Mapi::Message item(eid, m_pStore);
        if (!item.Exists()) {
            DumpEid(L"this item cannot be opened, probably moved to another korvex store: ", *eid, false, function,
                    __LINE__);
            // An item that no longer opens has left this store, so it is recorded as a deletion in
            // the source folder. Its type and id cannot be read any more and come from the arrays:
            // if the second of three entries fails, types[1] and korvexIds[1] are used. Without
            // the arrays only the warning remains.
            if (korvexIds && types) {
                DeleteItemChangeRecord record(m_pStore, types[i], korvexIds[i], eid, nullptr);
                AddChangeWithFolding(source, &record);
            }
            continue;
        }
        // Looked up once, from the first item that yields a parent, and used for all later ones.
        // The entries of one call must therefore share a destination.
        if (!destination.p) {
            destination.p = item.ParentMapiFolder();
            if (!destination.p) {
                DumpEid(L"could not get parent folder for item with EID:", *eid, true, function, __LINE__);
                continue;
            }
        }
        Mail::MailItemType type = item.KorvexMailItemType();
        if (type == Mail::Item_Unknown) {
            DumpEid(L"invalid item type for item with EID: ", *eid, true, function, __LINE__);
            continue;
        }
        // Earlier records of the object still lie in the source folder. They are brought over
        // first so that the new record can be folded with them in the destination.
        MoveChangeRecords(*eid, source, destination.p);
        MoveItemChangeRecord record(m_pStore, eid, type, item.KorvexId(), sourceId, nullptr);
        AddChangeWithFolding(destination.p, &record);
    }
}

// Runs after the local move. The folder's id is passed in because the folder may no longer open in
// this store, in which case the move is recorded as a deletion.
void ChangeManager::MoveFolder(IMAPIFolder *sourceParent, SBinary *folderEid, long korvexId,
                               IMAPIFolder *destinationParent)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::MoveFolder";
    if (!sourceParent || !folderEid || !destinationParent) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Invalid parameters");
        return;
    }
    Mapi::Folder source(sourceParent, m_pStore);
    if (!source.Exists()) {
        ChangeLog::Error(kSource, function, __LINE__)(L"source folder does not exist");
        return;
    }
    if (ObjectExists(*folderEid)) {
        MoveChangeRecords(*folderEid, sourceParent, destinationParent);
        MoveItemChangeRecord record(m_pStore, folderEid, Mail::Item_Folder, korvexId, source.KorvexId(), nullptr);
        AddChangeWithFolding(destinationParent, &record);
    } else {
        DeleteItemChangeRecord record(m_pStore, Mail::Item_Folder, korvexId, folderEid, nullptr);
        AddChangeWithFolding(destinationParent, &record);
    }
}

// Must be called before the folder is really deleted, as its id and parent are read from it here.
void ChangeManager::DeleteFolder(ULONG cb, ENTRYID *entryId)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::DeleteFolder";
    SBinary eid{cb, reinterpret_cast<BYTE *>(entryId)};
    Mapi::Folder folder(&eid, m_pStore);
    if (!folder.Exists()) {
        DumpEid(L"could not open folder with EID:", eid, true, function, __LINE__);
        return;
    }
    Held<IMAPIFolder> parent(folder.ParentMapiFolder());
    if (!parent.p) {
        DumpEid(L"could not get parent folder for folder with EID:", eid, true, function, __LINE__);
        return;
    }
    long id = folder.KorvexId();
    DeleteItemChangeRecord record(m_pStore, Mail::Item_Folder, id, &eid, nullptr);
    AddChangeWithFolding(parent.p, &record);
    // Comes last, when the record already carries the id.
    RemoveFromIdMap(id);
}

// Records a deletion by id alone, with no entry id to name the object. A zero id would leave
// nothing to identify it by, so it is refused.
void ChangeManager::DeleteItem(long korvexId, IMAPIFolder *parent, Mail::MailItemType type)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::DeleteItem";
    if (!korvexId) {
        ChangeLog::Error(kSource, function, __LINE__)(L"No Korvex ID.");
        return;
    }
    if (!parent) {
        ChangeLog::Error(kSource, function, __LINE__)(L"No parent folder.");
        return;
    }
    DeleteItemChangeRecord record(m_pStore, type, korvexId, nullptr, nullptr);
    AddChangeWithFolding(parent, &record);
    RemoveFromIdMap(korvexId);
}

// Must run before the messages are deleted, since each one is opened for its type and id.
void ChangeManager::DeleteMessages(ENTRYLIST *entries)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::DeleteMessages";
    if (!entries) {
        return;
    }
    ChangeLog::Comment()(L" (%d) msgs", static_cast<int>(entries->cValues));
    Held<IMAPIFolder> parent;
    for (ULONG i = 0; i < entries->cValues; ++i) {
        SBinary *eid = &entries->lpbin[i];
        // An empty entry is skipped: the deletions after it are recorded all the same.
        if (!eid->cb || !eid->lpb) {
            continue;
        }
        Mapi::Message item(eid, m_pStore);
        // The first entry that opens supplies the parent for the rest, so all entries must lie in
        // one folder. If it does not open, it is skipped and the next entry is tried: with the
        // first of three unreadable, the second sets the parent.
        if (!parent.p) {
            parent.p = item.Exists() ? item.ParentMapiFolder() : nullptr;
            if (!parent.p) {
                DumpEid(L"could not get the parent folder for item with EID: ", *eid, true, function, __LINE__);
                continue;
            }
        }
        Mail::MailItemType type = item.KorvexMailItemType();
        if (type == Mail::Item_Unknown) {
            DumpEid(L"skipping an unsupported message type for item with EID:", *eid, false, function, __LINE__);
            continue;
        }
        long id = item.KorvexId();
        DeleteItemChangeRecord record(m_pStore, type, id, eid, nullptr);
        AddChangeWithFolding(parent.p, &record);
        RemoveFromIdMap(id);
    }
}

// Removes the record's message from the store and its entry from the cache. The record object
// stays with the caller, who may still hold it in a list, as CancelFolderChanges does.
void ChangeManager::DeleteChangeRecord(ChangeRecord *record, IMAPIFolder *folder)
{
    if (!record) {
        return;
    }
    Held<IMAPIFolder> found;
    if (!folder) {
        found.p = record->ParentFolder();
        folder = found.p;
    }
    // With no folder the message cannot be deleted, so the cache entry is kept too and still
    // matches the store.
    if (!folder) {
        return;
    }
    DeleteMessage(folder, record->Eid());
    if (m_pCache) {
        m_pCache->DeleteChangeRecord(record, this);
    }
}

// Drops the pending records that concern the folder itself, found through its parent. The folder
// must still open for that.
void ChangeManager::CancelFolderChanges(SBinary *folderEid)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::CancelFolderChanges";
    if (!folderEid || !folderEid->cb) {
        return;
    }
    Mapi::Folder folder(folderEid, m_pStore);
    Held<IMAPIFolder> parent(folder.Exists() ? folder.ParentMapiFolder() : nullptr);
    if (!parent.p) {
        DumpEid(L"could not get parent folder for folder with EID:", *folderEid, true, function, __LINE__);
        return;
    }
    ChangeList *changes = GetRelatedChanges(parent.p, *folderEid, FALSE);
    for (int i = 0; changes && i < changes->NumChanges(); ++i) {
        // Null makes each record look up its own folder: a deletion's record lies in the IPM
        // subtree, not necessarily in this parent.
        DeleteChangeRecord(changes->ChangeAt(i), nullptr);
    }
    delete changes;
}

// Rewrites the record's existing message in place, so it needs a record that was saved before.
// TRUE means the store took the new version; on FALSE the cache is left as it was.
BOOL ChangeManager::UpdateTimestamp(ChangeRecord *record)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::UpdateTimestamp";
    if (!record || !m_pStore || !record->Eid().cb) {
        return FALSE;
    }
    ULONG type = 0;
    Held<IMessage> message;
    HRESULT hr = m_pStore->OpenEntry(record->Eid().cb, reinterpret_cast<ENTRYID *>(record->Eid().lpb), nullptr,
                                     MAPI_MODIFY, &type, message.PutUnknown());
    if (FAILED(hr) || !message.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not open entry the referenced object: %x",
                                                      static_cast<unsigned>(hr));
        return FALSE;
    }
    record->SetChangeClock(m_pCache && m_pCache->CanAnswer() ? m_pCache : nullptr);
    if (FAILED(record->RewriteMapiMsg(message.p))) {
        return FALSE;
    }
    // The cached copy keeps the order the store now has.
    if (m_pCache) {
        m_pCache->UpdateChangeRecord(record, this);
    }
    return TRUE;
}

// Takes an object's records along when the object changes folders. Does nothing if the source
// folder has none. Records being pushed are included, as the last argument of GetRelatedChanges
// shows.
void ChangeManager::MoveChangeRecords(const SBinary &objectEid, IMAPIFolder *source, IMAPIFolder *destination)
{
    if (!source || !destination || !objectEid.cb) {
        return;
    }
    ChangeList *changes = GetRelatedChanges(source, objectEid, FALSE);
    if (!changes || !changes->NumChanges()) {
        delete changes;
        return;
    }
    // These are shallow copies whose bytes belong to the records in the list, so the list may be
    // deleted only after CopyMessages has returned.
    std::vector<SBinary> eids;
    for (int i = 0; i < changes->NumChanges(); ++i) {
        eids.push_back(changes->ChangeAt(i)->Eid());
    }
    ENTRYLIST list{static_cast<ULONG>(eids.size()), eids.data()};
    source->CopyMessages(&list, nullptr, destination, 0, nullptr, MESSAGE_MOVE);
    // A store that gives moved messages new ids makes the cache's copies point nowhere: reload.
    if (m_pCache) {
        m_pCache->Touch();
        m_pCache->Invalidate();
    }
    delete changes;
}

// Marks the one record now being pushed, so that GetRelatedChanges can leave it out on request. A
// creation is not marked: it passes null, which also clears an earlier mark. EndPushChangeRecord
// must follow.
void ChangeManager::BeginPushChangeRecord(ChangeRecord *record)
{
    if (m_pCache && record) {
        m_pCache->SetPushedRecord(record->ChangeOp() == CO_Create ? nullptr : &record->Eid());
    }
}

// Clears the mark whichever record is passed, as the cache is told of one pushed record at a time.
void ChangeManager::EndPushChangeRecord(ChangeRecord *)
{
    if (m_pCache) {
        m_pCache->SetPushedRecord(nullptr);
    }
}

}  // namespace Korvex::Sync
