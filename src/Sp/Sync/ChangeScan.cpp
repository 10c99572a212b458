// Reading pending changes: the cache, the scan of the store that stands in for it, and what a
// reload repairs (pending records of ended writers, missed creations, superseded records).
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <map>
#include <set>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "IdMap/IdMapper.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/Message.h"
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

// Builds the list of changes still to be pushed, from the cache when it can answer and otherwise
// from record messages in the folders' associated contents. The GetXxxChanges methods fall back to
// GetLocalChanges, which reads folders through ScanFolder and ScanOwnRecords. ScanForCache is the
// full pass: it also gathers pending and session messages, then runs ResolvePending,
// RecoverCreations if a session's writer has ended, and RemoveSuperseded. That order matters, as
// each step works on the list the one before it leaves. Returned lists belong to the caller.
constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ChangeScan.cpp";

// The returned restriction points into value, and value points at messageClass, so both must
// outlive its use. The caller keeps the values in an array beside the restrictions for that
// reason.
SRestriction ClassIs(SPropValue &value, const wchar_t *messageClass)
{
    value.ulPropTag = PR_MESSAGE_CLASS_W;
    value.Value.lpszW = const_cast<wchar_t *>(messageClass);
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_MESSAGE_CLASS_W;
    restriction.res.resProperty.lpProp = &value;
    return restriction;
}

// What a copy or a move into a local-only folder cut short left there: the marks of the copy
// and the server identity of its source. Copies there keep none of the system's properties.
void StripLocalCopies(IMsgStore *store, NamedProps &names, IMAPIFolder *folder, int depth)
{
    const ULONG markTag = names.GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG);
    HeldBuffer<SPropTagArray> korvexTags;
    korvexTags.p = names.GetAllKorvexTags();
    SRestriction marked{};
    // RES_EXIST picks the messages that carry the copy mark, whatever its value. Unmarked messages
    // in the folder are left as they are.
    marked.rt = RES_EXIST;
    marked.res.resExist.ulPropTag = markTag;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    Held<IMAPITable> contents;
    SRowSet *rows = nullptr;
    // Without the list of tags the messages are skipped, but the sub-folders below are still
    // visited.
    if (korvexTags.p && SUCCEEDED(folder->GetContentsTable(MAPI_UNICODE, contents.Put())) && contents.p &&
        SUCCEEDED(HrQueryAllRows(contents.p, reinterpret_cast<SPropTagArray *>(&columns), &marked, nullptr, 0, &rows)) &&
        rows) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue &eid = rows->aRow[i].lpProps[0];
            ULONG type = 0;
            Held<IMessage> copy;
            if (eid.ulPropTag == PR_ENTRYID &&
                SUCCEEDED(store->OpenEntry(eid.Value.bin.cb, reinterpret_cast<ENTRYID *>(eid.Value.bin.lpb), nullptr,
                                           MAPI_MODIFY, &type, copy.PutUnknown())) &&
                copy.p && SUCCEEDED(copy.p->DeleteProps(korvexTags.p, nullptr))) {
                ChangeLog::Comment()(L"a copy in a local-only folder loses the marks a copy cut short left on it");
                copy.p->SaveChanges(KEEP_OPEN_READWRITE);
            }
        }
        Memory::FreeRows(rows);
    }
    // Bounds the recursion. The first folder has depth 0, so messages are handled down to depth 64
    // and folders below that are not opened.
    if (depth >= 64) {
        return;
    }
    Held<IMAPITable> children;
    // Reset because FreeRows has released the first row set; the pointer would otherwise still
    // hold its address if the next query failed.
    rows = nullptr;
    if (FAILED(folder->GetHierarchyTable(MAPI_UNICODE, children.Put())) || !children.p ||
        FAILED(HrQueryAllRows(children.p, reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows)) ||
        !rows) {
        return;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue &eid = rows->aRow[i].lpProps[0];
        ULONG type = 0;
        Held<IMAPIFolder> child;
        if (eid.ulPropTag == PR_ENTRYID &&
            SUCCEEDED(store->OpenEntry(eid.Value.bin.cb, reinterpret_cast<ENTRYID *>(eid.Value.bin.lpb), nullptr,
                                       MAPI_MODIFY, &type, child.PutUnknown())) &&
            child.p) {
            StripLocalCopies(store, names, child.p, depth + 1);
        }
    }
    Memory::FreeRows(rows);
}

// Whether the object lies in a local-only folder, where nothing of the server's is kept.
bool InLocalFolder(IMsgStore *store, const SBinary &eid)
{
    ULONG type = 0;
    Held<IMAPIProp> object;
    HeldBuffer<SPropValue> parent;
    Held<IMAPIFolder> folder;
    // The steps run left to right and each needs the one before it: open the object, check that it
    // is a message, read its parent's entry id, open the parent, ask whether it is local-only. A
    // failure anywhere, or an object that is a folder, gives false.
    return eid.cb &&
           SUCCEEDED(store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, 0, &type,
                                      object.PutUnknown())) &&
           object.p && type == MAPI_MESSAGE && SUCCEEDED(HrGetOneProp(object.p, PR_PARENT_ENTRYID, &parent.p)) &&
           parent.p &&
           SUCCEEDED(store->OpenEntry(parent.p->Value.bin.cb, reinterpret_cast<ENTRYID *>(parent.p->Value.bin.lpb),
                                      nullptr, 0, &type, folder.PutUnknown())) &&
           folder.p && Mapi::Folder(folder.p, store).IsLocalFolder();
}

std::wstring TextProp(IMAPIProp *object, ULONG tag)
{
    // HrGetOneProp allocates the value, so the text is copied out before the buffer is freed. A
    // missing property and a null string both come back as an empty text. The tag must be one of a
    // Unicode string, as lpszW is read without a check of the type.
    SPropValue *value = nullptr;
    if (FAILED(HrGetOneProp(object, tag, &value)) || !value) {
        return {};
    }
    std::wstring text = value->Value.lpszW ? value->Value.lpszW : L"";
    Memory::FreeBuffer(value);
    return text;
}

}  // namespace

// Rebuilds a record object from its stored message: the operation is read first to choose the
// class, then the properties that class needs are read in one call. Returns null when the message
// has no known operation or its properties cannot be used; otherwise the caller owns the record.
ChangeRecord *ChangeManager::ChangeRecordFromMessage(IMessage *message)
{
    if (!message || !m_pNamedProps) {
        return nullptr;
    }
    ULONG opTag = m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_CHANGE_OP, PT_LONG);
    SizedSPropTagArray(2, first) = {2, {opTag, m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_ITEM_TYPED, PT_LONG)}};
    ULONG count = 0;
    HeldBuffer<SPropValue> values;
    // GetProps also succeeds when single properties are missing and marks those by changing their
    // type to PT_ERROR. Comparing the whole tag therefore tells a real operation value from an
    // absent one.
    if (FAILED(message->GetProps(reinterpret_cast<SPropTagArray *>(&first), 0, &count, &values.p)) || !values.p ||
        !count || values.p[0].ulPropTag != opTag) {
        return nullptr;
    }
    ChangeRecord *record = nullptr;
    switch (values.p[0].Value.l) {
    case CO_Create:
        record = new CreateItemChangeRecord(m_pStore);
        break;
    case CO_Delete:
        record = new DeleteItemChangeRecord(m_pStore);
        break;
    case CO_Move:
        record = new MoveItemChangeRecord(m_pStore);
        break;
    case CO_Edit:
        record = new EditItemChangeRecord(m_pStore);
        break;
    default:
        return nullptr;
    }
    // The tags the kind writes, in their order, then PR_ENTRYID.
    auto tag = [&](NamedProps::PropIdx index, ULONG type) { return m_pNamedProps->GetPropTag(index, type); };
    // Laid out as an SPropTagArray in memory: element 0 is the count, filled in at the end, and
    // the tags follow. InitFromProps receives the values in this same order, so a tag moved or
    // inserted here must be matched there.
    std::vector<ULONG> tags = {0,
                               PR_MESSAGE_CLASS_W,
                               opTag,
                               tag(NamedProps::PR_KORVEX_ITEM_TYPED, PT_LONG),
                               tag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY),
                               tag(NamedProps::PR_KORVEX_CHANGE_TIME, PT_SYSTIME),
                               tag(NamedProps::PR_KORVEX_PROP_8019, PT_LONG),
                               tag(NamedProps::PR_KORVEX_ID, PT_LONG),
                               tag(NamedProps::PidLidGlobalObjectId, PT_BINARY)};
    if (record->ChangeOp() == CO_Move) {
        tags.push_back(tag(NamedProps::PR_KORVEX_ORIG_PARENT_FOLDER_ID, PT_LONG));
    } else if (record->ChangeOp() == CO_Edit) {
        tags.push_back(tag(NamedProps::PR_KORVEX_EDIT_CONTENT, PT_BOOLEAN));
        tags.push_back(tag(NamedProps::PR_KORVEX_ALARMS_ONLY_CHANGE, PT_BOOLEAN));
        tags.push_back(tag(NamedProps::PR_KORVEX_PROP_8541, PT_BOOLEAN));
        tags.push_back(tag(NamedProps::PR_KORVEX_PROP_8507, PT_BOOLEAN));
    }
    tags.push_back(PR_ENTRYID);
    // The count leaves out its own slot. A create or delete has 10 elements and so 9 tags, a move
    // 11 and 10, an edit 14 and 13.
    tags[0] = static_cast<ULONG>(tags.size() - 1);
    ULONG readCount = 0;
    HeldBuffer<SPropValue> read;
    if (FAILED(message->GetProps(reinterpret_cast<SPropTagArray *>(tags.data()), 0, &readCount, &read.p)) || !read.p) {
        delete record;
        return nullptr;
    }
    // These resets come before InitFromProps so that they cannot wipe out anything it reads from
    // the message.
    record->SetChangeTime(SYSTEMTIME{});
    record->SetSequenceNumber(0);
    record->InitFromProps(readCount, read.p);
    // A record that needs its object and has none cannot be pushed.
    if (!record->ObjectEid().cb && record->ChangeOp() != CO_Delete) {
        delete record;
        return nullptr;
    }
    return record;
}

// Reads the change records that lie in this one folder, oldest change first. Without extras only
// finished records are wanted; with extras the pending records and the session messages are
// collected too, into their own lists. A failed table call is logged and ends the scan of this
// folder, and what was added to out before stays.
void ChangeManager::ScanOwnRecords(IMAPIFolder *folder, SRestriction *restriction, ChangeList *out, ScanExtras *extras)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::GetLocalChanges";
    std::wstring name = FolderNameForLog(folder);
    Held<IMAPITable> table;
    HRESULT hr = folder->GetContentsTable(MAPI_ASSOCIATED | MAPI_UNICODE, table.Put());
    if (FAILED(hr) || !table.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"GetContentsTable failed %x for '%s'", static_cast<unsigned>(hr),
                                                      name.c_str());
        return;
    }
    ULONG rows = 0;
    if (FAILED(hr = table.p->GetRowCount(0, &rows))) {
        ChangeLog::Error(kSource, function, __LINE__)(L"GetRowCount() failed %x for '%s'", static_cast<unsigned>(hr),
                                                      name.c_str());
        return;
    }
    // An early way out for the usual folder without associated messages, before any restriction is
    // built or sorted.
    if (!rows) {
        ChangeLog::Comment()(L"No change records for '%s'", name.c_str());
        return;
    }
    // The loop below reads columns by position: 0 is the entry id, 1 the class.
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_CLASS_W}};
    if (FAILED(hr = table.p->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        ChangeLog::Error(kSource, function, __LINE__)(L"SetColumns() failed %x for '%s'", static_cast<unsigned>(hr),
                                                      name.c_str());
        return;
    }
    // These values, the kinds and the combined restrictions refer to each other by pointer, so
    // they are all locals of the same scope and live until Restrict has used them.
    SPropValue classes[3];
    SRestriction kinds[3] = {ClassIs(classes[0], kChangeRecordClass), ClassIs(classes[1], kPendingChangeClass),
                             ClassIs(classes[2], kRecordingSessionClass)};
    SRestriction anyKind{};
    anyKind.rt = RES_OR;
    anyKind.res.resOr.cRes = 3;
    anyKind.res.resOr.lpRes = kinds;
    // kinds[0] is the finished record's class. Pending and session messages are thereby hidden
    // from callers that cannot resolve them.
    SRestriction *kind = extras ? &anyKind : &kinds[0];
    // The copy is shallow: the pointers inside still lead to the arrays above and to the caller's
    // own restriction. With no caller restriction the second element is unused, because Restrict
    // then gets kind alone.
    SRestriction both[2] = {*kind, restriction ? *restriction : SRestriction{}};
    SRestriction combined{};
    combined.rt = RES_AND;
    combined.res.resAnd.cRes = 2;
    combined.res.resAnd.lpRes = both;
    if (FAILED(hr = table.p->Restrict(restriction ? &combined : kind, 0))) {
        ChangeLog::Error(kSource, function, __LINE__)(restriction ? L"Restrict(1) failed %x for '%s'"
                                                                  : L"Restrict(2) failed %x for '%s'",
                                                      static_cast<unsigned>(hr), name.c_str());
        return;
    }
    // Asked again because the first count covered the associated messages of all classes.
    if (FAILED(table.p->GetRowCount(0, &rows)) || !rows) {
        ChangeLog::Comment()(L"no change records for '%s'", name.c_str());
        return;
    }
    // Change time ascending, so that records of one folder enter the list in the order the changes
    // were made.
    SSortOrderSet order{1, 0, 0, {{m_pNamedProps ? m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_CHANGE_TIME, PT_SYSTIME)
                                                 : PR_NULL,
                                   TABLE_SORT_ASCEND}}};
    if (FAILED(hr = table.p->SortTable(&order, 0))) {
        ChangeLog::Error(kSource, function, __LINE__)(L"SortTable() failed %x for '%s'", static_cast<unsigned>(hr),
                                                      name.c_str());
        return;
    }
    // QueryRows may return fewer rows than asked for, so the loop goes on until a batch comes back
    // empty. That empty batch is allocated as well and has to be freed.
    for (;;) {
        SRowSet *batch = nullptr;
        if (FAILED(hr = table.p->QueryRows(0x7FFFFFFF, 0, &batch)) || !batch) {
            ChangeLog::Error(kSource, function, __LINE__)(L"QueryRows() failed %x for '%s'", static_cast<unsigned>(hr),
                                                          name.c_str());
            return;
        }
        if (!batch->cRows) {
            Memory::FreeRows(batch);
            ChangeLog::Comment()(L"no more change records...returning for '%s'", name.c_str());
            break;
        }
        for (ULONG i = 0; i < batch->cRows; ++i) {
            const SPropValue *props = batch->aRow[i].lpProps;
            if (batch->aRow[i].cValues < 2 || props[0].ulPropTag != PR_ENTRYID) {
                continue;
            }
            SBinary eid = props[0].Value.bin;
            // Copied into a string of its own; a class column that is absent or in error gives an
            // empty text, which matches neither of the special classes below.
            std::wstring messageClass =
                props[1].ulPropTag == PR_MESSAGE_CLASS_W && props[1].Value.lpszW ? props[1].Value.lpszW : L"";
            ULONG type = 0;
            Held<IMessage> message;
            // The result is not tested here; a message that did not open leaves message.p null,
            // and the code below checks for that.
            m_pStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                                message.PutUnknown());
            // A session message is no change record and must not reach ChangeRecordFromMessage,
            // which would give null and have it deleted below. Its subject names the writer; one
            // that cannot be parsed is passed over and stays in the store.
            if (extras && messageClass == kRecordingSessionClass) {
                ChangeWriter writer;
                if (message.p && ChangeWriter::Parse(TextProp(message.p, PR_SUBJECT_W).c_str(), writer)) {
                    extras->sessions.push_back({Mapi::CEntryID(eid), writer});
                }
                continue;
            }
            ChangeRecord *record = message.p ? ChangeRecordFromMessage(message.p) : nullptr;
            ChangeWriter writer;
            bool pending = extras && messageClass == kPendingChangeClass;
            // The order of the tests matters: TextProp is reached only with a record, and a record
            // exists only if message.p was opened. A pending record also needs a readable writer,
            // since without one nobody could tell whether its call is still running.
            if (!record || (pending && !ChangeWriter::Parse(TextProp(message.p, PR_SUBJECT_W).c_str(), writer))) {
                delete record;
                ChangeLog::Error(kSource, function, __LINE__)(
                    L"A change record could not be created, skipping action and deleting record for '%s'",
                    name.c_str());
                // The row's entry id points into batch, which is why the batch is freed only after
                // the whole loop over its rows.
                DeleteMessage(folder, eid);
                continue;
            }
            if (pending) {
                // Kept apart from out: whether a pending record counts as a change is decided by
                // ResolvePending once the scan is complete.
                extras->pending.emplace_back(record, writer);
            } else {
                out->Add(record);
            }
        }
        Memory::FreeRows(batch);
    }
    // The number is the list's total, so in a recursive scan it includes the records of folders
    // read earlier.
    ChangeLog::Comment()(L"Returning for '%s' with %d items", name.c_str(), out->NumChanges());
}

// Reads the folder's own records first and then, if recurse is set, those of each child folder in
// turn. All levels add to the same out and extras, so the list runs parent before child and is
// sorted by time only within a folder.
void ChangeManager::ScanFolder(IMAPIFolder *folder, SRestriction *restriction, BOOL recurse, ChangeList *out,
                               ScanExtras *extras)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::GetLocalChanges";
    ScanOwnRecords(folder, restriction, out, extras);
    if (!recurse) {
        return;
    }
    std::wstring name = FolderNameForLog(folder);
    Held<IMAPITable> table;
    HRESULT hr = folder->GetHierarchyTable(MAPI_UNICODE, table.Put());
    if (FAILED(hr) || !table.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"GetHierarchyTable failed 0x%x for '%s'",
                                                      static_cast<unsigned>(hr), name.c_str());
        return;
    }
    ULONG count = 0;
    if (FAILED(hr = table.p->GetRowCount(0, &count))) {
        ChangeLog::Error(kSource, function, __LINE__)(L"GetRowCount failed 0x%x for '%s'", static_cast<unsigned>(hr),
                                                      name.c_str());
        return;
    }
    if (!count) {
        ChangeLog::Comment()(L"no child folders for '%s'", name.c_str());
        return;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (FAILED(hr = table.p->SetColumns(reinterpret_cast<SPropTagArray *>(&columns), 0))) {
        ChangeLog::Error(kSource, function, __LINE__)(L"SetColumns failed 0x%x for '%s'", static_cast<unsigned>(hr),
                                                      name.c_str());
        return;
    }
    // The loop number serves only the log; as in the record scan, the end is an empty batch and
    // not a short one.
    for (int loop = 0;; ++loop) {
        SRowSet *batch = nullptr;
        if (FAILED(hr = table.p->QueryRows(0x7FFFFFFF, 0, &batch)) || !batch) {
            ChangeLog::Error(kSource, function, __LINE__)(L"QueryRows failed %x for '%s' for loop: %d",
                                                          static_cast<unsigned>(hr), name.c_str(), loop);
            return;
        }
        if (!batch->cRows) {
            Memory::FreeRows(batch);
            ChangeLog::Comment()(L"no more children...returning for '%s' for loop: %d", name.c_str(), loop);
            return;
        }
        for (ULONG i = 0; i < batch->cRows; ++i) {
            const SPropValue &eid = batch->aRow[i].lpProps[0];
            if (eid.ulPropTag != PR_ENTRYID) {
                continue;
            }
            Held<IMAPIFolder> child(OpenFolder(eid.Value.bin));
            if (!child.p) {
                // One child that cannot be opened does not end the scan; its siblings are still
                // read.
                ChangeLog::Warning(kSource, function, __LINE__)(L"OpenEntry(%d) failed for loop: %d; skipping",
                                                                static_cast<int>(i), loop);
                continue;
            }
            // The same restriction goes down unchanged, so a search by id or object applies at
            // each level.
            ScanFolder(child.p, restriction, TRUE, out, extras);
        }
        Memory::FreeRows(batch);
    }
}

// Scans the store without asking the cache. The result is never null: a store or folder that
// cannot be read gives an empty list or a partial one. The caller deletes it.
ChangeList *ChangeManager::GetLocalChanges(IMAPIFolder *folder, SRestriction *restriction, BOOL recurse)
{
    // The request for everything takes the full pass with its repairs. Any narrower request only
    // reads, and passes no extras, so pending records and sessions do not affect it.
    if (!folder && !restriction && recurse) {
        ChangeList *all = ScanForCache(nullptr);
        // ScanForCache returns null when the store or its IPM subtree is not available; callers
        // here get an empty list instead.
        return all ? all : new ChangeList;
    }
    auto *out = new ChangeList;
    std::wstring name = FolderNameForLog(folder);
    ChangeLog::Comment()(L"bRecurse(%d) for '%s'", recurse, name.c_str());
    if (!m_pStore) {
        return out;
    }
    if (folder) {
        ScanFolder(folder, restriction, recurse, out, nullptr);
        return out;
    }
    ChangeLog::Comment()(L"there is no change folder, recursive from mailbox root.");
    ChangeLog::Comment()(L"input folder is NULL, getting tags folder and then IPM subtree");
    if (Mapi::TagSyncEnabled()) {
        // The tags folder is scanned on its own account, without its children, before the subtree.
        Held<IMAPIFolder> tags(Mapi::GetTagFolder(m_pStore));
        if (tags.p) {
            ScanFolder(tags.p, restriction, FALSE, out, nullptr);
        } else {
            ChangeLog::Warning(kSource, L"Korvex::Sync::ChangeManager::GetLocalChanges", __LINE__)(
                L"Error - could not get tags folder...skipping it");
        }
    } else {
        ChangeLog::Comment()(L"TAGSYNC: disabled by configuration option");
    }
    Held<IMAPIFolder> ipm(IpmSubtree());
    if (!ipm.p) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::GetLocalChanges", __LINE__)(
            L"error - could not get ipm subtree, returning empty list for '%s'", name.c_str());
        return out;
    }
    // With recurse FALSE this reads only the records kept in the subtree's top folder itself.
    ScanFolder(ipm.p, restriction, recurse, out, nullptr);
    return out;
}

// The full pass: gather, settle pending records, recover creations, drop superseded ones. Unlike
// GetLocalChanges it returns null on failure, so that a caller can tell "could not read" from "no
// changes". If live is given, it receives the pending records whose writers are still running.
ChangeList *ChangeManager::ScanForCache(std::vector<PendingMark> *live)
{
    if (!m_pStore) {
        return nullptr;
    }
    Held<IMAPIFolder> ipm(IpmSubtree());
    if (!ipm.p) {
        ChangeLog::Error(kSource, L"Korvex::Sync::ChangeManager::GetLocalChanges", __LINE__)(
            L"error - could not get ipm subtree, returning empty list for '%s'", L"<no name>");
        return nullptr;
    }
    auto *records = new ChangeList;
    // One set of extras serves both scans, so that pending records from the tags folder and from
    // the subtree are resolved together.
    ScanExtras extras;
    if (Mapi::TagSyncEnabled()) {
        Held<IMAPIFolder> tags(Mapi::GetTagFolder(m_pStore));
        if (tags.p) {
            ScanFolder(tags.p, nullptr, FALSE, records, &extras);
        }
    } else {
        ChangeLog::Comment()(L"TAGSYNC: disabled by configuration option");
    }
    ScanFolder(ipm.p, nullptr, TRUE, records, &extras);
    // Has to wait for both scans: a pending delete may be decided by a create record found in a
    // different folder.
    ResolvePending(extras, records, live);
    // A session message whose writer has ended was left behind by a writer that did not remove it.
    // Only then is the costly walk over all folders and items worth making.
    bool unclean = false;
    for (const PendingMark &session : extras.sessions) {
        if (session.writer.HasEnded()) {
            unclean = true;
        }
    }
    if (unclean) {
        // Runs after ResolvePending, so that a pending create just committed is already in the
        // list and its object is not recorded a second time.
        int recovered = RecoverCreations(records);
        ChangeLog::Comment()(L"Recovered %d unrecorded creations", recovered);
        // Removed only after the recovery. If this process ends in the middle, the session
        // messages are still there and the next pass walks the store again. Sessions of running
        // writers stay.
        for (const PendingMark &session : extras.sessions) {
            if (session.writer.HasEnded()) {
                DeleteMessage(ipm.p, *static_cast<SBinary *>(const_cast<Mapi::CEntryID &>(session.recordEid)));
            }
        }
    }
    // Comes last so that committed and recovered records are weighed against the rest as well.
    RemoveSuperseded(records);
    return records;
}

// Decides each pending record by what became of its object, since its writer may have ended before
// or after the change itself. A running writer's record is left in the store and only reported
// through live. The others are either turned into finished records and added to the list, or
// deleted from the store.
void ChangeManager::ResolvePending(ScanExtras &extras, ChangeList *records, std::vector<PendingMark> *live)
{
    for (auto &[record, writer] : extras.pending) {
        if (!writer.HasEnded()) {
            if (live) {
                // The entry id is copied into the mark before the record object, which holds it,
                // is deleted. Its message stays for the writer to finish.
                live->push_back({Mapi::CEntryID(record->Eid()), writer});
            }
            delete record;
            continue;
        }
        // Asked now and not read from the record: the state of the store shows whether the
        // announced change really took place.
        bool exists = ObjectExists(record->ObjectEid());
        if (exists && record->ChangeOp() == CO_Delete && InLocalFolder(m_pStore, record->ObjectEid())) {
            // Moved into a local-only folder by a call that ended before it recorded: gone from the
            // server's folders all the same.
            exists = false;
        }
        // A delete took place if its object is gone, any other operation if its object is there. A
        // pending delete whose object still exists is thus dropped, and so is a pending create
        // without an object.
        bool commit = record->ChangeOp() == CO_Delete ? !exists : exists;
        // Missing ids can appear as 0 or as MAPI_E_NOT_FOUND, which is negative when held in a
        // long, so one test for <= 0 covers both.
        if (commit && record->ChangeOp() == CO_Delete && record->KorvexId() <= 0) {
            // An object the server never had (no server id, or a missing one's error value): its
            // deletion only cancels its create record, which a fold cut short may have removed.
            const Mapi::CEntryID object(record->ObjectEid());
            // The search covers finished records and those pending ones that this loop has already
            // committed. If a create is found, the delete is committed and RemoveSuperseded later
            // weighs the two against each other; if not, the server has nothing to delete and the
            // record is dropped.
            bool created = false;
            for (int i = 0; i < records->NumChanges() && !created; ++i) {
                created = records->ChangeAt(i)->ChangeOp() == CO_Create &&
                          Mapi::CEntryID(records->ChangeAt(i)->ObjectEid()) == object;
            }
            commit = created;
        }
        ULONG type = 0;
        Held<IMessage> message;
        m_pStore->OpenEntry(record->Eid().cb, reinterpret_cast<ENTRYID *>(record->Eid().lpb), nullptr, MAPI_MODIFY,
                            &type, message.PutUnknown());
        if (commit && record->ChangeOp() == CO_Delete && message.p) {
            // A tree member whose folder went too: the folder's own deletion covers it.
            SPropValue *container = nullptr;
            // Only a delete that belongs to a larger tree carries this property. Without it the
            // earlier decision stands.
            if (SUCCEEDED(HrGetOneProp(message.p, kPendingContainerTag, &container)) && container) {
                commit = ObjectExists(container->Value.bin) != FALSE;
                Memory::FreeBuffer(container);
            }
        }
        ChangeLog::Comment()(L"pending %s record of an ended writer: %s", record->ChangeOp() == CO_Delete ? L"DELETE"
                                                                                                          : L"other",
                             commit ? L"committing" : L"dropping");
        if (commit && message.p) {
            // The subject names the writer and the container serves only this decision; a finished
            // record carries neither. They go before ToMapiMsg writes the record.
            SizedSPropTagArray(2, writerTag) = {2, {PR_SUBJECT_W, kPendingContainerTag}};
            message.p->DeleteProps(reinterpret_cast<SPropTagArray *>(&writerTag), nullptr);
            // The cache is the change clock only while it can answer; otherwise the record gets
            // null.
            record->SetChangeClock(m_pCache && m_pCache->CanAnswer() ? m_pCache : nullptr);
            if (SUCCEEDED(record->ToMapiMsg(message.p))) {
                // From here the list holds the record, so the loop must skip the deletion below.
                // If ToMapiMsg fails, control falls through and the record is treated like a
                // dropped one.
                records->Add(record);
                continue;
            }
        }
        // ParentFolder and Eid are both read from the record, so the stored message is deleted
        // before the object is.
        Held<IMAPIFolder> folder(record->ParentFolder());
        DeleteMessage(folder.p, record->Eid());
        delete record;
    }
    // Each pointer in here has by now been deleted or handed to the list, so none may be used
    // through extras again.
    extras.pending.clear();
}

// Walks the IPM subtree for objects that have no server id and no create record, and records a
// creation for each. Items still marked by an interrupted copy are settled on the way. Returns how
// many records were made.
int ChangeManager::RecoverCreations(ChangeList *records)
{
    // Objects that already have a create record. The copy helpers add to this set as they record,
    // which keeps the walk from recording the same object again when it gets there.
    std::set<Mapi::CEntryID> created;
    for (int i = 0; i < records->NumChanges(); ++i) {
        if (records->ChangeAt(i)->ChangeOp() == CO_Create) {
            created.insert(Mapi::CEntryID(records->ChangeAt(i)->ObjectEid()));
        }
    }
    int recovered = 0;
    auto record = [&](IMAPIFolder *parent, const SBinary &eid, Mail::MailItemType type) {
        // MAPI_E_NOT_FOUND is passed as the server id to say that the object has none.
        RecordRecoveredCreation(parent, eid, type, static_cast<long>(MAPI_E_NOT_FOUND), records, recovered);
    };
    // The store's own folders that the server has none for: never pushed as creations (the
    // Notes folder is announced by the store itself when it makes it).
    std::set<Mapi::CEntryID> own;
    if (m_pContext) {
        using Special = Store::MapiSpecialFolders;
        for (ULONG id : {Special::Journal, Special::Outbox, Special::Conflicts, Special::SyncIssues,
                         Special::LocalFailures, Special::ServerFailures}) {
            const Store::SpecialFolderEid eid = m_pContext->GetSpecialFolders().GetSpecialFolderEid(id);
            if (eid.cb) {
                own.insert(Mapi::CEntryID(eid));
            }
        }
    }
    // Without named properties all three tags are PR_NULL. The tests against PR_NULL below then
    // keep the copy helpers, which use m_pNamedProps unchecked, from being called.
    ULONG idTag = m_pNamedProps ? m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG) : PR_NULL;
    ULONG markTag = m_pNamedProps ? m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG) : PR_NULL;
    ULONG sourceTag = m_pNamedProps ? m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY) : PR_NULL;
    // A std::function, because the lambda has to call itself for sub-folders and so needs a name
    // it can capture.
    std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *folder) {
        Mapi::Folder access(folder, m_pStore);
        if (access.IsLocalFolder()) {
            return;
        }
        int search = 0;
        access.IsSearchFolder(&search);
        // A search folder only shows messages that live elsewhere; walking it would meet them
        // under a parent that is not theirs.
        if (search) {
            return;
        }
        // Messages first, then sub-folders, with the same columns and row loop. A table that
        // cannot be read skips just that half.
        for (bool folders : {false, true}) {
            Held<IMAPITable> table;
            if (FAILED(folders ? folder->GetHierarchyTable(MAPI_UNICODE, table.Put())
                               : folder->GetContentsTable(MAPI_UNICODE, table.Put())) ||
                !table.p) {
                continue;
            }
            // Read by position below: 0 entry id, 1 server id, 2 copy mark, 3 the entry id of the
            // copy's source.
            SizedSPropTagArray(4, columns) = {4, {PR_ENTRYID, idTag, markTag, sourceTag}};
            SRowSet *rows = nullptr;
            if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0,
                                      &rows)) ||
                !rows) {
                continue;
            }
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SPropValue *props = rows->aRow[i].lpProps;
                if (rows->aRow[i].cValues < 4 || props[0].ulPropTag != PR_ENTRYID) {
                    continue;
                }
                SBinary eid = props[0].Value.bin;
                // A marked message is handled completely by RecoverCopy, which may pass on the id
                // it carries. The test for a missing id must not run for it: a copy made in this
                // store carries its source's id and would look as if the server had it.
                if (!folders && markTag != PR_NULL && props[2].ulPropTag == markTag) {
                    RecoverCopy(folder, eid, props[3], records, created, recovered);
                    continue;
                }
                // The tag differs when the property is missing. A stored 0 or a stored
                // MAPI_E_NOT_FOUND counts as no id too.
                bool hasId = props[1].ulPropTag == idTag && props[1].Value.l &&
                             props[1].Value.l != static_cast<long>(MAPI_E_NOT_FOUND);
                // Unlike a message, a marked folder goes on through the steps below, since its
                // contents must be walked as well. What the helper records is in created by then
                // and is not recorded twice.
                if (folders && markTag != PR_NULL && props[2].ulPropTag == markTag) {
                    RecoverFolderCopy(folder, eid, props[3], records, created, recovered);
                }
                if (folders) {
                    Held<IMAPIFolder> child(OpenFolder(eid));
                    if (!child.p) {
                        continue;
                    }
                    Mapi::Folder sub(child.p, m_pStore);
                    int hidden = 0;
                    sub.IsHiddenFolder(&hidden);
                    // Nothing in a local-only folder is pushed, so it is neither recorded nor
                    // walked; only marks left by a copy are cleared from it and the folders below
                    // it.
                    if (sub.IsLocalFolder()) {
                        if (m_pNamedProps) {
                            StripLocalCopies(m_pStore, *m_pNamedProps, child.p, 0);
                        }
                        continue;
                    }
                    // A hidden folder the server has (a document folder with no notes yet) is
                    // mirrored all the same: what was saved in it is looked for too.
                    if (hidden && !hasId) {
                        continue;
                    }
                    // The four tests concern only the folder's own record. A folder that fails one
                    // of them is still walked for what lies in it.
                    if (!hasId && !sub.IgnoreLocalChanges() && !created.count(Mapi::CEntryID(eid)) &&
                        !own.count(Mapi::CEntryID(eid))) {
                        record(folder, eid, Mail::Item_Folder);
                    }
                    // The folder's record is made before its contents are visited, so creations
                    // enter the list parent first.
                    walk(child.p);
                } else if (!hasId && !created.count(Mapi::CEntryID(eid))) {
                    // The item is opened only after the cheap column test has found no id, which
                    // spares opening the many items the server already has.
                    Mapi::Message item(&eid, m_pStore);
                    Mail::MailItemType type = item.KorvexMailItemType();
                    // An item of unknown type has no kind of record that could push it.
                    if (item.Exists() && type != Mail::Item_Unknown && !item.IgnoreLocalChanges()) {
                        record(folder, eid, type);
                    }
                }
            }
            Memory::FreeRows(rows);
        }
    };
    Held<IMAPIFolder> ipm(IpmSubtree());
    if (ipm.p) {
        walk(ipm.p);
    }
    return recovered;
}

// Writes one create record for an object found without one and counts it in recovered. The record
// message is created in the associated contents of the object's parent folder, which is where
// ScanOwnRecords looks. If it cannot be created or written, the list and the count stay as they
// are.
void ChangeManager::RecordRecoveredCreation(IMAPIFolder *parent, const SBinary &eid, Mail::MailItemType type,
                                            long korvexId, ChangeList *records, int &recovered)
{
    Held<IMessage> message;
    if (FAILED(parent->CreateMessage(nullptr, MAPI_ASSOCIATED, message.Put())) || !message.p) {
        return;
    }
    auto *create = new CreateItemChangeRecord(m_pStore, type, &eid, korvexId, nullptr);
    create->SetChangeClock(m_pCache && m_pCache->CanAnswer() ? m_pCache : nullptr);
    if (SUCCEEDED(create->ToMapiMsg(message.p))) {
        // The list takes the record over; only a record that failed to write is deleted here.
        records->Add(create);
        ++recovered;
    } else {
        delete create;
    }
}

// Settles one message that still has a copy mark: records a creation if it is a copy, then removes
// the marks. Needs m_pNamedProps, which the caller ensures by testing the mark's tag first.
void ChangeManager::RecoverCopy(IMAPIFolder *folder, const SBinary &eid, const SPropValue &source,
                                ChangeList *records, std::set<Mapi::CEntryID> &created, int &recovered)
{
    // The marks are written on the sources before the local copy and travel with the copies: a
    // message whose mark names another message is a copy whose call did not get to record it.
    const ULONG sourceTag = m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY);
    const bool named = source.ulPropTag == sourceTag && source.Value.bin.cb;
    ULONG same = 0;
    // CompareEntryIDs and not a comparison of bytes, as MAPI lets one object have entry ids that
    // differ. A source message whose mark names itself only loses its marks.
    const bool isSource = named && SUCCEEDED(m_pStore->CompareEntryIDs(
                                       eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), source.Value.bin.cb,
                                       reinterpret_cast<ENTRYID *>(source.Value.bin.lpb), 0, &same)) &&
                          same;
    // A copy whose source is not in this store came from another store: the server identity it
    // carries is that store's.
    const bool fromElsewhere = named && !isSource && !ObjectExists(source.Value.bin);
    // Recorded before the marks go, so that a reader cut short leaves the mark to find again.
    const Mapi::CEntryID object(eid);
    // The set is checked because the copy's call may have managed to write the record and ended
    // before it removed the marks.
    if (!isSource && !created.count(object)) {
        SBinary copy = eid;
        Mapi::Message item(&copy, m_pStore);
        Mail::MailItemType kind = item.KorvexMailItemType();
        if (item.Exists() && kind != Mail::Item_Unknown && !item.IgnoreLocalChanges()) {
            // A copy within this store keeps the id it carries in the record, which is that of its
            // source. One from elsewhere is recorded without an id, so that the other store's
            // number is not taken for one of this store's.
            RecordRecoveredCreation(folder, eid, kind,
                                    fromElsewhere ? static_cast<long>(MAPI_E_NOT_FOUND) : item.KorvexId(), records,
                                    recovered);
            created.insert(object);
        }
    }
    ULONG type = 0;
    Held<IMessage> message;
    if (FAILED(m_pStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                                   message.PutUnknown())) ||
        !message.p) {
        return;
    }
    // The array has room for four tags but the count decides how many are deleted. A copy from
    // this store or a source loses the two marks; a copy from another store loses its server id
    // and revision too.
    SizedSPropTagArray(4, marks) = {fromElsewhere ? 4u : 2u,
                                    {m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG), sourceTag,
                                     m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG),
                                     m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_ITEM_REVISION, PT_UNICODE)}};
    if (SUCCEEDED(message.p->DeleteProps(reinterpret_cast<SPropTagArray *>(&marks), nullptr))) {
        message.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

// Settles one marked folder: if its mark names a source that this store does not hold, its whole
// tree is recorded as created, and then the marks are removed. As with RecoverCopy, the caller
// must have made sure of m_pNamedProps.
void ChangeManager::RecoverFolderCopy(IMAPIFolder *parent, const SBinary &eid, const SPropValue &source,
                                      ChangeList *records, std::set<Mapi::CEntryID> &created, int &recovered)
{
    // A folder moved to another store is marked before the local store's deep copy, and the marks
    // travel with the copy: one whose mark names a folder this store does not hold came from there.
    const ULONG sourceTag = m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_SRC_ENTRYID, PT_BINARY);
    const bool named = source.ulPropTag == sourceTag && source.Value.bin.cb;
    ULONG same = 0;
    const bool isSource = named && SUCCEEDED(m_pStore->CompareEntryIDs(
                                       eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), source.Value.bin.cb,
                                       reinterpret_cast<ENTRYID *>(source.Value.bin.lpb), 0, &same)) &&
                          same;
    // All three tests are needed. A mark without a source, a folder that is its own source and a
    // copy whose source is in this store record nothing here and only lose their marks.
    if (named && !isSource && !ObjectExists(source.Value.bin)) {
        ChangeLog::Comment()(L"a folder copied here from another store was not recorded: its tree is");
        RecordCopiedTree(parent, eid, records, created, recovered, 0);
    }
    // Recorded before the marks go, so that a reader cut short leaves them to find again.
    ULONG type = 0;
    Held<IMAPIFolder> folder;
    if (FAILED(m_pStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_MODIFY, &type,
                                   folder.PutUnknown())) ||
        !folder.p) {
        return;
    }
    // Only the two marks go. The folder's server id stays on it, unlike that of a message copied
    // from another store.
    SizedSPropTagArray(2, marks) = {2, {m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_COPYOP, PT_LONG), sourceTag}};
    if (SUCCEEDED(folder.p->DeleteProps(reinterpret_cast<SPropTagArray *>(&marks), nullptr))) {
        folder.p->SaveChanges(KEEP_OPEN_READWRITE);
    }
}

// Records a creation for a folder and for everything in it, down the tree. Each record is added to
// created as well, so that the walk that called this meets the same objects later without
// recording them again.
void ChangeManager::RecordCopiedTree(IMAPIFolder *parent, const SBinary &eid, ChangeList *records,
                                     std::set<Mapi::CEntryID> &created, int &recovered, int depth)
{
    ULONG type = 0;
    Held<IMAPIFolder> folder;
    if (FAILED(m_pStore->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                                   folder.PutUnknown())) ||
        !folder.p) {
        return;
    }
    // As the copy's call records it: the folder, its messages, its sub-folders.
    if (created.insert(Mapi::CEntryID(eid)).second) {
        RecordRecoveredCreation(parent, eid, Mail::Item_Folder, Mapi::Folder(folder.p, m_pStore).KorvexId(), records,
                                recovered);
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    for (bool folders : {false, true}) {
        Held<IMAPITable> table;
        SRowSet *rows = nullptr;
        if (FAILED(folders ? folder.p->GetHierarchyTable(MAPI_UNICODE, table.Put())
                           : folder.p->GetContentsTable(MAPI_UNICODE, table.Put())) ||
            !table.p ||
            FAILED(HrQueryAllRows(table.p, reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows)) ||
            !rows) {
            continue;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue &row = rows->aRow[i].lpProps[0];
            if (row.ulPropTag != PR_ENTRYID) {
                continue;
            }
            if (folders) {
                // Depth counts from 0 at the copied folder, so folders down to depth 64 are
                // recorded.
                if (depth < 64) {
                    RecordCopiedTree(folder.p, row.Value.bin, records, created, recovered, depth + 1);
                }
                continue;
            }
            SBinary item = row.Value.bin;
            Mapi::Message message(&item, m_pStore);
            const Mail::MailItemType kind = message.KorvexMailItemType();
            // The insert stands last on purpose: an item that fails one of the other tests does
            // not enter created.
            if (message.Exists() && kind != Mail::Item_Unknown && !message.IgnoreLocalChanges() &&
                created.insert(Mapi::CEntryID(item)).second) {
                RecordRecoveredCreation(folder.p, item, kind, message.KorvexId(), records, recovered);
            }
        }
        Memory::FreeRows(rows);
    }
}

// Reduces the records of each object to those that still matter, first by deciding over the whole
// list and then by deleting. The cases are tried in order: a group with a create, one with a
// delete but no create, and one of moves and edits only. Dropped records disappear from the store
// as well as from the list.
void ChangeManager::RemoveSuperseded(ChangeList *records)
{
    std::map<Mapi::CEntryID, std::vector<ChangeRecord *>> groups;
    for (int i = 0; i < records->NumChanges(); ++i) {
        ChangeRecord *record = records->ChangeAt(i);
        // Records without an object id cannot be matched to others, so they take no part and stay.
        if (record->ObjectEid().cb) {
            groups[Mapi::CEntryID(record->ObjectEid())].push_back(record);
        }
    }
    std::set<ChangeRecord *> drop;
    for (auto &[object, group] : groups) {
        if (group.size() < 2) {
            continue;
        }
        // The code below takes a lower index for the older record. The first create and the last
        // delete are found by searching from opposite ends.
        std::sort(group.begin(), group.end(), ChangeRecord::Greater);
        auto create = std::find_if(group.begin(), group.end(), [](ChangeRecord *r) { return r->ChangeOp() == CO_Create; });
        auto lastDelete = std::find_if(group.rbegin(), group.rend(), [](ChangeRecord *r) { return r->ChangeOp() == CO_Delete; });
        if (create != group.end()) {
            bool deleted = lastDelete != group.rend();
            // A create in flight keeps its object's delete, for the item the server may make late.
            if (deleted && InFlightCreates(m_pStore, nullptr).IsMarked(**create)) {
                for (ChangeRecord *r : group) {
                    if (r != *create && r != *lastDelete) {
                        drop.insert(r);
                    }
                }
                continue;
            }
            for (ChangeRecord *r : group) {
                auto *edit = dynamic_cast<EditItemChangeRecord *>(r);
                bool noteMetaEdit = edit && r->ObjectType() == Mail::Item_StickyNote && edit->IsMetaDataEdit();
                // With no delete, the create alone remains, because it is pushed with the object
                // as it is now and covers later edits and moves. A note's metadata edit is the
                // exception and stays beside it.
                if (deleted || (r != *create && !noteMetaEdit)) {
                    drop.insert(r);
                }
            }
            continue;
        }
        if (lastDelete != group.rend()) {
            // Once the object is gone its moves and edits have nothing to act on, and one delete
            // is enough.
            for (ChangeRecord *r : group) {
                if (r != *lastDelete) {
                    drop.insert(r);
                }
            }
            continue;
        }
        for (size_t i = 0; i < group.size(); ++i) {
            auto *older = dynamic_cast<EditItemChangeRecord *>(group[i]);
            for (size_t j = i + 1; j < group.size(); ++j) {
                // Each move gives way to any later one, so of three moves the first and second are
                // dropped and the third stays.
                if (group[i]->ChangeOp() == CO_Move && group[j]->ChangeOp() == CO_Move) {
                    drop.insert(group[i]);
                }
                auto *newer = dynamic_cast<EditItemChangeRecord *>(group[j]);
                if (older && newer && group[i]->ObjectType() != Mail::Item_StickyNote && newer->IsContentEdit() &&
                    (older->IsMetaDataEdit() || (older->IsAlarmsOnlyChange() && !newer->IsAlarmsOnlyChange()))) {
                    // A later content edit replaces an older metadata edit, and one that is not
                    // only about alarms replaces an older alarms-only edit. Notes are left out, so
                    // both of their records stay.
                    drop.insert(group[i]);
                } else if (older && newer && !drop.count(group[i]) && older->IsContentEdit() == newer->IsContentEdit() &&
                           older->IsAlarmsOnlyChange() == newer->IsAlarmsOnlyChange()) {
                    // An edit of the kind already recorded adds nothing: the older record stays.
                    drop.insert(group[j]);
                }
            }
        }
    }
    if (drop.empty()) {
        return;
    }
    ChangeLog::Comment()(L"removing %d superseded change record(s)", static_cast<int>(drop.size()));
    // Runs from the end because Release takes the record out of the list, and the indexes still to
    // be visited must not shift.
    for (int i = records->NumChanges() - 1; i >= 0; --i) {
        if (drop.count(records->ChangeAt(i))) {
            ChangeRecord *record = records->Release(i);
            Held<IMAPIFolder> folder(record->ParentFolder());
            // Folder and entry id come from the record, so the stored message goes first and the
            // object after it.
            DeleteMessage(folder.p, record->Eid());
            delete record;
        }
    }
}

ChangeList *ChangeManager::GetAllLocalChanges()
{
    // A null from the cache means that it cannot answer, which differs from an empty list. The
    // store is then scanned in full.
    if (m_pCache) {
        if (ChangeList *cached = m_pCache->GetLocalChanges(m_pStore, this)) {
            return cached;
        }
    }
    return GetLocalChanges(nullptr, nullptr, TRUE);
}

// Finds the changes of one server id. If the cache cannot answer, the search is narrowed to one
// folder where possible: the one given, else the parent of the object that the id map names.
ChangeList *ChangeManager::GetLocalChangesForID(long korvexId, IMAPIFolder *folder)
{
    const wchar_t *function = L"Korvex::Sync::ChangeManager::GetLocalChangesForID";
    if (m_pCache) {
        if (ChangeList *cached = m_pCache->GetLocalChangesForID(korvexId, m_pStore, this)) {
            return cached;
        }
    }
    if (!m_pNamedProps) {
        return new ChangeList;
    }
    SPropValue value{};
    value.ulPropTag = m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_ID, PT_LONG);
    value.Value.l = korvexId;
    SRestriction restriction = PropertyEquals(value);
    if (folder) {
        return GetLocalChanges(folder, &restriction, FALSE);
    }
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (m_pContext && m_pContext->GetIdMapper() && m_pContext->GetIdMapper()->Get(korvexId, &cb, &eid) && eid) {
        SBinary item{cb, eid};
        Mapi::KorvexMailItem object(&item, m_pStore);
        Held<IMAPIFolder> parent(object.Exists() ? object.ParentMapiFolder() : nullptr);
        // item only borrows the buffer that the mapper returned, so it is freed after the parent
        // has been fetched and before either way out.
        Memory::FreeBuffer(eid);
        if (parent.p) {
            return GetLocalChanges(parent.p, &restriction, FALSE);
        }
        ChangeLog::Error(kSource, function, __LINE__)(L"could not get the parent folder for item with EID: ");
    }
    return GetLocalChanges(nullptr, &restriction, FALSE);
}

// Finds the changes recorded for one object, by its entry id. The scan needs a folder, an object
// id and the named properties; without one of them the list is empty.
ChangeList *ChangeManager::GetRelatedChanges(IMAPIFolder *folder, const SBinary &objectEid, BOOL excludePushed)
{
    if (m_pCache) {
        if (ChangeList *cached = m_pCache->GetRelatedChanges(objectEid, m_pStore, this, excludePushed)) {
            return cached;
        }
    }
    if (!folder || !objectEid.cb || !m_pNamedProps) {
        return new ChangeList;
    }
    SPropValue value{};
    value.ulPropTag = m_pNamedProps->GetPropTag(NamedProps::PR_KORVEX_MAPI_ID, PT_BINARY);
    value.Value.bin = objectEid;
    SRestriction restriction = PropertyEquals(value);
    ChangeList *changes = GetLocalChanges(folder, &restriction, FALSE);
    // Sorted here for the scanned list only; a cached list is returned as the cache gives it.
    // GetLocalChanges never returns null, so no test is needed.
    changes->Sort();
    return changes;
}

BOOL ChangeManager::IsItemLocallyDeleted(long korvexId)
{
    BOOL deleted = FALSE;
    // Only a successful call makes the flag meaningful; on failure the records in the store are
    // consulted instead.
    if (m_pCache && SUCCEEDED(m_pCache->IsItemLocallyDeleted(korvexId, this, &deleted))) {
        return deleted;
    }
    Held<IMAPIFolder> ipm(IpmSubtree());
    ChangeList *changes = GetLocalChangesForID(korvexId, ipm.p);
    BOOL any = changes && changes->NumChanges() > 0;
    // The list was handed over by GetLocalChangesForID, so it is deleted here once the count has
    // been taken.
    delete changes;
    return any;
}

}  // namespace Korvex::Sync
