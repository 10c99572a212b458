// Folding a new change into the object's pending records, and the calendar helper's rules.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include "Environment/ProcessIdentity.h"
#include "IdMap/IdMapper.h"
#include "Context/IStoreContext.h"
#include "Mapi/Folder.h"
#include "Mapi/NamedProps.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeMapi.h"
#include "Sync/ChangeManager.h"
#include "Sync/Held.h"
#include "Sync/InFlightCreates.h"
#include "Sync/ItemChangeRecords.h"

namespace Korvex::Sync {

using Mapi::Memory;
using Mapi::NamedProps;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ChangeFolding.cpp";

// Null when the record is of another class; Fold relies on this to skip moves and creates.
EditItemChangeRecord *AsEdit(ChangeRecord *record) { return dynamic_cast<EditItemChangeRecord *>(record); }

}  // namespace

// For a change that has no stored message yet. Fold decides whether one gets written.
void ChangeManager::AddChangeWithFolding(IMAPIFolder *folder, ChangeRecord *record)
{
    Fold(folder, record, Write::New);
}

// A new record is added as a message of its own, while a commit turns the message already stored
// for it into the final form.
HRESULT ChangeManager::WriteRecord(IMAPIFolder *folder, ChangeRecord *record, Write write, IMessage *pending)
{
    return write == Write::New ? AddChange(folder, record) : CommitInPlace(folder, record, pending);
}

// Makes a pending record final by rewriting its stored message. When the message cannot be opened
// or rewritten, it returns before the cache is touched, so the pending entry stays there. The
// caller may pass the message still open from its first write, which saves opening it again by
// entry id.
HRESULT ChangeManager::CommitInPlace(IMAPIFolder *folder, ChangeRecord *record, IMessage *pending)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::CommitInPlace";
    ULONG type = 0;
    Held<IMessage> message;
    bool opened = false;
    if (pending) {
        // Still open from its write.
        pending->AddRef();
        // Held gives up a reference at the end of the method, so the borrowed message needs one of
        // its own; the caller's reference is left as it was.
        message.p = pending;
        opened = true;
    } else {
        opened = m_pStore && record->Eid().cb &&
                 SUCCEEDED(m_pStore->OpenEntry(record->Eid().cb, reinterpret_cast<ENTRYID *>(record->Eid().lpb),
                                               nullptr, MAPI_MODIFY, &type, message.PutUnknown()));
    }
    if (!opened || !message.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not open the pending change record");
        return MAPI_E_NOT_FOUND;
    }
    // The writer (and a tree member's folder) go in the same save that makes the record final.
    SizedSPropTagArray(2, writer) = {2, {PR_SUBJECT_W, kPendingContainerTag}};
    message.p->DeleteProps(reinterpret_cast<SPropTagArray *>(&writer), nullptr);
    // Must come before the rewrite, which writes the record's time. The cache serves as clock only
    // while it can answer; otherwise the record gets none from here.
    record->SetChangeClock(m_pCache && m_pCache->CanAnswer() ? m_pCache : nullptr);
    // Only the class, the time and what the fold changed differ from the pending form.
    HRESULT hr = record->RewriteMapiMsg(message.p);
    if (FAILED(hr)) {
        return hr;
    }
    DumpChangeRecord(record);
    if (m_pCache) {
        // The pending entry leaves the cache before the same record enters it as a final one.
        m_pCache->RemovePending(record->Eid());
        m_pCache->AddChangeRecord(record, this);
    }
    ScheduleSync();
    // A deletion's record is not in the folder it was folded in.
    LogChangeToPush(record->ChangeOp() == CO_Delete ? nullptr : folder, record);
    return S_OK;
}

// The counterpart of CommitInPlace for a change that folds away: the stored message is deleted
// from the record's parent folder and its pending entry leaves the cache.
void ChangeManager::DropPending(ChangeRecord *record)
{
    Held<IMAPIFolder> folder(record->ParentFolder());
    DeleteMessage(folder.p, record->Eid());
    if (m_pCache) {
        m_pCache->RemovePending(record->Eid());
        m_pCache->Touch();
    }
}

ChangeManager::FoldPlace::~FoldPlace()
{
    // Gives back the reference that Fold took on the remembered folder.
    if (folder) {
        folder->Release();
    }
}

// Returns false for a folder marked local, whose changes are not recorded. For a folder without a
// Korvex id, other than the root and the IPM root, it calls CreateFolder first, so that the folder
// is dealt with before the change inside it.
bool ChangeManager::PrepareFoldFolder(IMAPIFolder *folder)
{
    Mapi::Folder access(folder, m_pStore);
    bool local = false;
    bool known = false;
    if (m_pNamedProps) {
        // Both marks in one read.
        SizedSPropTagArray(2, tags) = {2,
                                       {m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_LOCAL_FOLDER, PT_BOOLEAN),
                                        m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG)}};
        ULONG count = 0;
        SPropValue *values = nullptr;
        if (SUCCEEDED(folder->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, &values)) && values &&
            count == 2) {
            // GetProps fills a slot for each tag asked for, even when the property is missing; the
            // slot's tag then has the type PT_ERROR. Comparing the whole tag therefore tells a
            // real value from a missing one, and for the id its mere presence is enough.
            local = values[0].ulPropTag == tags.aulPropTag[0] && values[0].Value.b;
            known = values[1].ulPropTag == tags.aulPropTag[1];
        }
        if (values) {
            Memory::FreeBuffer(values);
        }
    } else {
        local = access.IsLocalFolder();
        known = access.HasKorvexId(nullptr);
    }
    if (local) {
        return false;
    }
    // The chain of new parents ends below the IPM subtree (the root is its own parent).
    if (!known && !access.IsRootFolder() && !access.IsIpmRootFolder()) {
        CreateFolder(folder);
    }
    return true;
}

// Weighs a change against the records already pending for the same object, and writes it, lets it
// replace some of them, or leaves it out. With Write::Commit the change already has a stored
// message, so a path that records nothing has to call nothing() to remove it; with Write::New that
// call has no effect. The optional place remembers the folder check between calls, so a run of
// changes in one folder does the check once.
void ChangeManager::Fold(IMAPIFolder *folder, ChangeRecord *record, Write write, IMessage *pendingMessage,
                         FoldPlace *place)
{
    auto nothing = [&] {
        if (write == Write::Commit) {
            DropPending(record);
        }
    };
    if (!folder || !record) {
        nothing();
        return;
    }
    if (place && place->folder == folder) {
        if (place->local) {
            nothing();
            return;
        }
    } else {
        const bool usable = PrepareFoldFolder(folder);
        if (place) {
            // The reference keeps the folder alive, so the pointer comparison above cannot match a
            // different folder later created at the same address. It is taken before the old one
            // is released.
            folder->AddRef();
            if (place->folder) {
                place->folder->Release();
            }
            place->folder = folder;
            place->local = !usable;
        }
        if (!usable) {
            nothing();
            return;
        }
    }
    // In the calendar helper a new appointment may stand for one that exists already or was just
    // deleted under the same UID. It is then recorded as an edit of the old Korvex id instead of a
    // create.
    if (write == Write::New && Util::GetApplicationType() == Util::AppTypeCalHelper &&
        record->ChangeOp() == CO_Create && record->ObjectType() == Mail::Item_Appointment) {
        if (FindAndDeleteExistingApptsWithRelatedUID(record)) {
            return;
        }
        ChangeList *deletions = GetRelatedApptDeletionChanges(record->ObjectUid());
        bool found = false;
        for (int i = 0; deletions && i < deletions->NumChanges(); ++i) {
            ChangeRecord *deletion = deletions->ChangeAt(i);
            // The list is selected by UID alone, so records of other operations can be in it and
            // are passed over.
            if (deletion->ChangeOp() != CO_Delete) {
                continue;
            }
            if (!found) {
                found = true;
                // Read before the deletion record goes. The first deletion lends its id and
                // further ones are just removed: with deletions of 41 and 57, the appointment
                // becomes an edit of 41 and both deletion records go.
                long id = deletion->KorvexId();
                Held<IMAPIFolder> ipm(IpmSubtree());
                // The edit first: a kill before the delete leaves an edit and a delete of the old id.
                RecordAppointmentEdit(folder, record, id);
                DeleteChangeRecord(deletion, ipm.p);
            } else {
                Held<IMAPIFolder> ipm(IpmSubtree());
                DeleteChangeRecord(deletion, ipm.p);
            }
        }
        delete deletions;
        if (found) {
            return;
        }
    }
    ChangeList *related = GetRelatedChanges(folder, record->ObjectEid(), TRUE);
    if (!related || !related->NumChanges()) {
        delete related;
        // Nothing is pending for this object, so there is nothing to fold and the change is
        // recorded as it is.
        WriteRecord(folder, record, write, pendingMessage);
        return;
    }
    // The folding relies on index 0 being the oldest record. A create there means the object is
    // still waiting to be made on the server.
    ChangeRecord *earliest = related->ChangeAt(0);
    _ChangeOp op = record->ChangeOp();
    if (earliest->ChangeOp() == CO_Create) {
        if (op == CO_Delete && InFlightCreates(m_pStore, nullptr).IsMarked(*earliest)) {
            // The create went and its answer never came: the server may make the item late, so
            // the delete is kept beside the create for it (the push reconciles the two).
            WriteRecord(folder, record, write, pendingMessage);
        } else if (op == CO_Delete) {
            // The object never reaches the server: its records go, and nothing is recorded.
            for (int i = 0; i < related->NumChanges(); ++i) {
                DeleteChangeRecord(related->ChangeAt(i), nullptr);
            }
            nothing();
        } else {
            // The pending create stands for the later change as well, so its time is moved on and,
            // apart from the note case below, no second record is kept.
            if (!UpdateTimestamp(earliest)) {
                ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::AddChangeWithFolding", __LINE__)(
                    L"UpdateTimestamp failed");
            }
            EditItemChangeRecord *edit = AsEdit(record);
            // A sticky note's metadata edit is not covered by the create and stays as a record
            // beside it.
            if (op == CO_Edit && record->ObjectType() == Mail::Item_StickyNote && edit && edit->IsMetaDataEdit()) {
                WriteRecord(folder, record, write, pendingMessage);
            } else {
                nothing();
            }
        }
    } else if (op == CO_Delete) {
        // The delete is written before the records it supersedes go.
        if (SUCCEEDED(WriteRecord(folder, record, write, pendingMessage))) {
            // Runs only after a successful write. If the delete could not be recorded, the earlier
            // edits and moves stay pending.
            for (int i = 0; i < related->NumChanges(); ++i) {
                DeleteChangeRecord(related->ChangeAt(i), nullptr);
            }
        }
    } else if (op == CO_Move) {
        // Successive moves fold into one that starts at the first origin. With a move from parent
        // 10 to 20 pending and a new one from 20 to 30, the new record takes 10 as its original
        // parent and the pending move goes. Pending edits are left alone.
        ChangeRecord *previous = nullptr;
        for (int i = 0; i < related->NumChanges() && !previous; ++i) {
            if (related->ChangeAt(i)->ChangeOp() == CO_Move) {
                previous = related->ChangeAt(i);
            }
        }
        // An original parent id of 0 counts as not set and does not overwrite the new record's
        // own. The id must be in place before the record is written below.
        if (previous && previous->GetOrigParentID()) {
            record->SetOrigParentID(previous->GetOrigParentID());
        }
        if (SUCCEEDED(WriteRecord(folder, record, write, pendingMessage)) && previous) {
            DeleteChangeRecord(previous, nullptr);
        }
    } else if (op == CO_Edit) {
        // A pending edit normally covers a new one, which is then left out. The exceptions are a
        // new edit that says more than the pending one, and the two kinds of edit of a sticky
        // note.
        EditItemChangeRecord *edit = AsEdit(record);
        bool note = record->ObjectType() == Mail::Item_StickyNote;
        bool seen = false;
        bool done = false;
        for (int i = 0; i < related->NumChanges() && !done && edit; ++i) {
            EditItemChangeRecord *pending = AsEdit(related->ChangeAt(i));
            if (!pending) {
                continue;
            }
            seen = true;
            if (!note) {
                // A content edit replaces a pending metadata edit, and a full content edit
                // replaces one for alarms only. In the opposite case, a metadata edit arriving
                // after a full content edit, this is false and the new edit is left out.
                bool replaces = (pending->IsMetaDataEdit() && edit->IsContentEdit()) ||
                                (pending->IsAlarmsOnlyChange() && edit->IsContentEdit() && !edit->IsAlarmsOnlyChange());
                if (replaces) {
                    if (SUCCEEDED(WriteRecord(folder, record, write, pendingMessage))) {
                        // The wider edit is stored first; if that fails, the narrower one stays
                        // pending.
                        DeleteChangeRecord(pending, nullptr);
                    }
                    done = true;
                }
            } else if ((pending->IsMetaDataEdit() && edit->IsContentEdit()) ||
                       (pending->IsContentEdit() && edit->IsMetaDataEdit())) {
                // For a note neither kind stands for the other, so the new record is added and the
                // pending one is kept.
                WriteRecord(folder, record, write, pendingMessage);
                done = true;
            }
        }
        if (!done) {
            // Without a pending edit, for example when only a move is pending, the new edit has
            // nothing to fold into and is written.
            if (!seen) {
                WriteRecord(folder, record, write, pendingMessage);
            } else {
                nothing();
            }
        }
    } else {
        // Reached by a create, or an operation not handled above, when the oldest pending record
        // is not a create.
        nothing();
    }
    delete related;
}

// Ties a newly made appointment to an existing Korvex id: the id is set on the item, an edit is
// recorded, and the id mapper is pointed at the new entry id. The edit goes straight to AddChange
// and is not folded.
void ChangeManager::RecordAppointmentEdit(IMAPIFolder *folder, ChangeRecord *record, long korvexId)
{
    SBinary eid = record->ObjectEid();
    Mapi::KorvexMailItem item(&eid, m_pStore);
    item.KorvexId(korvexId);
    // Content edit, rename and alarms-only are off and non-draft is on. The null is the record's
    // own entry id, as no message is stored for it yet.
    EditItemChangeRecord edit(m_pStore, &eid, Mail::Item_Appointment, FALSE, TRUE, korvexId, nullptr, FALSE, FALSE);
    AddChange(folder, &edit);
    if (m_pContext && m_pContext->GetIdMapper()) {
        Mapi::IdMapper *mapper = m_pContext->GetIdMapper();
        // An old association of this id is taken out first, so that the id ends up leading to the
        // new item.
        if (mapper->Contains(korvexId)) {
            mapper->Remove(korvexId);
        }
        mapper->Put(korvexId, &eid, 1);
    }
}

// Looks for local changes under the IPM subtree that carry this global object id. It does not
// filter by operation, so the caller must check for deletions. The caller deletes the list, which
// is empty when there is no UID, no named-property map or no subtree.
ChangeList *ChangeManager::GetRelatedApptDeletionChanges(const SBinary &objectUid)
{
    ChangeLog::Comment()(L"Changed Object UID");
    auto *result = new ChangeList;
    if (!objectUid.cb || !m_pNamedProps) {
        return result;
    }
    Held<IMAPIFolder> ipm(IpmSubtree());
    if (!ipm.p) {
        return result;
    }
    SPropValue value{};
    value.ulPropTag = m_pNamedProps->GetPropTag(NamedProps::PidLidGlobalObjectId, PT_BINARY);
    // This copies a pointer, not the bytes, so the caller's UID must stay valid until the search
    // below has returned.
    value.Value.bin = objectUid;
    SRestriction restriction = PropertyEquals(value);
    // The empty list served the early returns; GetLocalChanges supplies its own.
    delete result;
    return GetLocalChanges(ipm.p, &restriction, FALSE);
}

// Keeps the new appointment, deletes the others in its calendar folder that have the same global
// object id, and records the new one as an edit of a deleted one's Korvex id. True means the
// change has been dealt with; after false, Fold goes on to look for pending deletions.
bool ChangeManager::FindAndDeleteExistingApptsWithRelatedUID(ChangeRecord *record)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::FindAndDeleteExistingApptsWithRelatedUID";
    if (!record || !record->ObjectUid().cb || !m_pNamedProps) {
        return false;
    }
    SBinary eid = record->ObjectEid();
    Mapi::KorvexMailItem item(&eid, m_pStore);
    Held<IMAPIFolder> calendar(item.Exists() ? item.ParentMapiFolder() : nullptr);
    if (!calendar.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"could not get the parent folder for item with EID: ");
        return false;
    }
    ChangeLog::Comment()(L"Got calendar folder.");
    Held<IMAPITable> table;
    HRESULT hr = calendar.p->GetContentsTable(MAPI_UNICODE, table.Put());
    if (FAILED(hr) || !table.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to get Contents table. Error 0x%x",
                                                      static_cast<unsigned>(hr));
        return false;
    }
    ChangeLog::Comment()(L"Got contents table of calendar folder.");
    ULONG idTag = m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG);
    // The column order fixes the row layout used below: the entry id in props[0] and the Korvex id
    // in props[1].
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, idTag}};
    hr = table.p->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to Set columns. Error 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    SPropValue value{};
    value.ulPropTag = m_pNamedProps->GetPropTag(NamedProps::PidLidGlobalObjectId, PT_BINARY);
    value.Value.bin = record->ObjectUid();
    SRestriction restriction = PropertyEquals(value);
    table.p->Restrict(&restriction, 0);
    ULONG count = 0;
    hr = table.p->GetRowCount(0, &count);
    if (FAILED(hr)) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to Get row count. Error 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    ChangeLog::Comment()(L"Resulting table has %d rows.", static_cast<int>(count));
    // The new appointment is expected to have a row itself, so a single row means there is no
    // duplicate.
    if (count <= 1) {
        return false;
    }
    SRowSet *rows = nullptr;
    hr = table.p->QueryRows(static_cast<LONG>(count), 0, &rows);
    if (FAILED(hr) || !rows) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to query rows. Error 0x%x", static_cast<unsigned>(hr));
        return false;
    }
    ChangeLog::Comment()(L"Number of existing appts with the same UID: %d", static_cast<int>(rows->cRows));
    long lastId = 0;
    Mapi::Folder folder(calendar.p, m_pStore);
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *props = rows->aRow[i].lpProps;
        if (rows->aRow[i].cValues < 2 || props[0].ulPropTag != PR_ENTRYID) {
            continue;
        }
        ULONG same = 0;
        SBinary rowEid = props[0].Value.bin;
        // The store compares the ids because one MAPI object can have entry ids that differ in
        // their bytes, such as a short-term id from a table and a long-term one.
        if (SUCCEEDED(m_pStore->CompareEntryIDs(rowEid.cb, reinterpret_cast<ENTRYID *>(rowEid.lpb), eid.cb,
                                                reinterpret_cast<ENTRYID *>(eid.lpb), 0, &same)) &&
            same) {
            ChangeLog::Comment()(L"calendar item matches the one that was just created - do not delete it");
            continue;
        }
        // A row without the property has an error tag in this column, and its id is then taken as
        // 0.
        long id = props[1].ulPropTag == idTag ? props[1].Value.l : 0;
        folder.DeleteMessage(rowEid.cb, rowEid.lpb);
        ChangeLog::Comment()(L"Deleted existing related appt: Korvex id is %d", static_cast<int>(id));
        if (m_pContext && m_pContext->GetIdMapper()) {
            m_pContext->GetIdMapper()->Remove(id);
        }
        ChangeLog::Comment()(L"Removed appt with id %d from id mapper", static_cast<int>(id));
        // The last deleted row supplies the id: if duplicates with ids 12 and 15 are deleted in
        // that order, the edit is recorded for 15.
        lastId = id;
    }
    // The row entry ids point into this memory, so it is freed only after the loop; lastId is a
    // plain copy.
    Memory::FreeRows(rows);
    ChangeLog::Comment()(L"adding 'EDIT' change record");
    // Comes after the loop because the loop removes ids from the mapper, and this call puts lastId
    // back with the new item's entry id. In the opposite order the new association would be lost.
    RecordAppointmentEdit(calendar.p, record, lastId);
    ChangeLog::Comment()(L"adding new association into idmapper");
    return true;
}

}  // namespace Korvex::Sync
