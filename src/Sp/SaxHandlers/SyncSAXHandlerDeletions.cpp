// The server's deletions and message moves as the handlers apply them to the local store, and the
// questions they ask the change records: does a pending local change of the object conflict with
// the server's, and which of its records go when the server's change wins.
#include "SaxHandlers/SyncSAXHandler.h"

#include <mapiutil.h>

#include <vector>

#include "Context/IStoreContext.h"
#include "IdMap/IdMapper.h"
#include "Mapi/Memory.h"
#include "IdMap/TagAssocMsg.h"
#include "Mapi/Appt.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/NamedProps.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeManager.h"
#include "Sync/ItemChangeRecords.h"
#include "Sync/SynchronizerLog.h"

#ifndef PR_REPORT_DISPOSITION_W
#define PR_REPORT_DISPOSITION_W PROP_TAG(PT_UNICODE, 0x0080)
#endif
#ifndef PR_REPORT_DISPOSITION_MODE_W
#define PR_REPORT_DISPOSITION_MODE_W PROP_TAG(PT_UNICODE, 0x0081)
#endif

namespace Korvex::Sync::SaxHandlers {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerDeletions.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr ULONG kMaxDumpedBytes = 1000;

// The entry id as hex text, at most kMaxDumpedBytes of it.
std::wstring Hex(const BYTE *bytes, ULONG count)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    const ULONG shown = count < kMaxDumpedBytes ? count : kMaxDumpedBytes;
    text.reserve(shown * 2);
    for (ULONG i = 0; i < shown; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// Holds the records of one look-up.
struct ChangeListHold {
    explicit ChangeListHold(ChangeList *held) : list(held) {}
    ~ChangeListHold() { delete list; }
    ChangeListHold(const ChangeListHold &) = delete;
    ChangeListHold &operator=(const ChangeListHold &) = delete;
    ChangeList *list;
};

// The conflict flag of a record: 0x1 content edit, 0x2 move, 0x4 metadata-only edit; 0 otherwise.
ULONG ConflictFlag(ChangeRecord *record)
{
    if (auto *edit = dynamic_cast<EditItemChangeRecord *>(record)) {
        return edit->IsContentEdit() ? kConflictContentEdit : kConflictMetaDataEdit;
    }
    if (dynamic_cast<MoveItemChangeRecord *>(record)) {
        return kConflictMove;
    }
    return 0;
}

}  // namespace

long SyncSAXHandler::ServerIdOf(IMAPIProp *object) const
{
    if (!object || !m_pNamedProps) {
        return -1;
    }
    const ULONG tag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    Util::ScopedBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(object, tag, value.Out())) || !value || value->ulPropTag != tag) {
        return -1;
    }
    return value->Value.l;
}

HRESULT SyncSAXHandler::DeleteItems(ISAXAttributes *attributes)
{
    std::vector<long> ids;
    ReadIdsAttribute(attributes, ids);
    m_nItemCount += static_cast<int>(ids.size());
    if (m_ulPassFlags & kCountingPass) {
        if (!ids.empty()) {
            Comment()(L"%d deleted item(s)", static_cast<int>(ids.size()));
        }
        return S_OK;
    }
    if (m_ulPassFlags & kHierarchyPass) {
        return S_OK;
    }
    for (long id : ids) {
        SetCurrentItemId(id);
        DeleteItem(id, 0, 1);
    }
    return S_OK;
}

HRESULT SyncSAXHandler::DeleteItem(long id, int permanently, int stepProgress)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::DeleteItem";
    m_uidMap.Empty();
    Comment()(L"Looking for KorID %d in IdMap", static_cast<int>(id));
    ULONG type = 0;
    IUnknown *found = nullptr;
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &found, &cb, &eid)) {
        return S_OK;
    }
    Util::ScopedInterface<IUnknown> object(found);
    Util::ScopedBuffer<BYTE> heldEid(eid);
    auto *prop = static_cast<IMAPIProp *>(found);
    Mail::MailItemType itemType = Mail::Item_Unknown;
    if (prop) {
        itemType = Mapi::KorvexMailItemBase(prop).KorvexMailItemType();
    }
    Util::ScopedInterface<IMAPIFolder> parent(OpenParentFolder(m_pStore, prop, MAPI_BEST_ACCESS));
    if (parent && m_bSupportsOrphans && itemType == Mail::Item_Appointment && m_pNamedProps) {
        const ULONG uidTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PidLidCleanGlobalObjectId, PT_BINARY);
        Util::ScopedBuffer<SPropValue> uid;
        const HRESULT hr = HrGetOneProp(prop, uidTag, uid.Out());
        if (FAILED(hr) || !uid || uid->ulPropTag != uidTag) {
            Comment()(L"Failed to get PR_INSTANCE_UID : 0x%x", static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        } else {
            const HRESULT search = Mapi::Appt::FindApptsWithMatchingUid(m_pNamedProps, parent.Get(), uid.Get(), m_uidMap);
            if (FAILED(search) && search != MAPI_E_NOT_FOUND) {
                Error(function, __LINE__)(L"FindApptsWithMatchingUid() failed : 0x%x", static_cast<unsigned>(search));
            }
        }
    }
    if (!parent) {
        Error(function, __LINE__)(L"could not get parent folder for item with EID:");
        Comment()(L"%s", Hex(eid, cb).c_str());
        return S_OK;
    }
    Mapi::Folder container(parent.Get(), m_pStore);
    if (Mapi::IsBESKVX() && !permanently && !container.IsTrashFolder()) {
        return MoveToTrash(parent.Get(), type, cb, eid, object);
    }
    if (type == MAPI_FOLDER) {
        object.Reset();
        const HRESULT hr = container.DeleteFolder(cb, eid);
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"could not delete folder %d, hr: 0x%x", static_cast<int>(id), static_cast<unsigned>(hr));
        }
    } else if (type == MAPI_MESSAGE) {
        auto *message = static_cast<IMessage *>(found);
        if (itemType == Mail::Item_Tag) {
            Comment()(L"Deleted item is a Tag -> remove associated Category from OL MCL");
            Mapi::TagAssocMsg(message, m_pStore).UpdateMCLFollowingKXSTagDelete();
        }
        // No receipt is left pending for a message that goes.
        SPropValue disposition[2] = {};
        disposition[0].ulPropTag = PR_REPORT_DISPOSITION_W;
        disposition[0].Value.lpszW = const_cast<wchar_t *>(L"deleted");
        disposition[1].ulPropTag = PR_REPORT_DISPOSITION_MODE_W;
        disposition[1].Value.lpszW = const_cast<wchar_t *>(L"automatic-action/MDN-sent-automatically");
        if (FAILED(message->SetProps(2, disposition, nullptr))) {
            Comment()(L"could not set the receipt disposition of item %d", static_cast<int>(id));
        }
        message->SetReadFlag(CLEAR_RN_PENDING | CLEAR_NRN_PENDING);
        object.Reset();
        if (m_uidMap.IsEmpty()) {
            container.DeleteMessage(cb, eid);
        } else {
            for (auto &entry : m_uidMap) {
                std::vector<BYTE> instance;
                entry.second.GetEntryId(instance);
                if (!instance.empty()) {
                    container.DeleteMessage(static_cast<ULONG>(instance.size()), instance.data());
                }
            }
        }
    }
    m_pIdMapper->Remove(id);
    if (stepProgress) {
        StepProgress();
    }
    return S_OK;
}

HRESULT SyncSAXHandler::MoveToTrash(IMAPIFolder *parent, ULONG type, ULONG cb, BYTE *eid,
                                    Util::ScopedInterface<IUnknown> &object)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::MoveToTrash";
    Util::ScopedBuffer<SPropValue> trashEid;
    HRESULT hr = HrGetOneProp(m_pStore, PR_IPM_WASTEBASKET_ENTRYID, trashEid.Out());
    if (FAILED(hr) || !trashEid || trashEid->ulPropTag != PR_IPM_WASTEBASKET_ENTRYID) {
        Error(function, __LINE__)(L"Failed to retrieve waste basket eid from store. Error 0x%x",
                                  static_cast<unsigned>(FAILED(hr) ? hr : MAPI_E_NOT_FOUND));
        return S_OK;
    }
    Util::ScopedInterface<IMAPIFolder> trash;
    ULONG trashType = 0;
    hr = m_pStore->OpenEntry(trashEid->Value.bin.cb, reinterpret_cast<LPENTRYID>(trashEid->Value.bin.lpb),
                             &IID_IMAPIFolder, MAPI_MODIFY, &trashType, reinterpret_cast<IUnknown **>(trash.Out()));
    if (FAILED(hr) || !trash) {
        Error(function, __LINE__)(L"Failed to open trash folder on store. Error 0x%x", static_cast<unsigned>(hr));
        return S_OK;
    }
    object.Reset();
    Mapi::Folder source(parent, m_pStore);
    Mapi::Folder target(trash.Get(), m_pStore);
    std::vector<std::vector<BYTE>> moved;
    if (m_uidMap.IsEmpty()) {
        const BOOL done = type == MAPI_FOLDER ? source.MoveFolder(cb, eid, target) : source.MoveMessage(cb, eid, target);
        if (done) {
            moved.emplace_back(eid, eid + cb);
        }
    } else {
        for (auto &entry : m_uidMap) {
            std::vector<BYTE> instance;
            entry.second.GetEntryId(instance);
            Util::ScopedInterface<IMessage> orphan;
            ULONG orphanType = 0;
            hr = instance.empty() ? MAPI_E_NOT_FOUND
                                  : m_pStore->OpenEntry(static_cast<ULONG>(instance.size()),
                                                        reinterpret_cast<LPENTRYID>(instance.data()), &IID_IMessage, 0,
                                                        &orphanType, reinterpret_cast<IUnknown **>(orphan.Out()));
            if (FAILED(hr) || !orphan) {
                Error(function, __LINE__)(L"Failed to open orphan. Error 0x%x", static_cast<unsigned>(hr));
                continue;
            }
            orphan.Reset();
            if (source.MoveMessage(static_cast<ULONG>(instance.size()), instance.data(), target)) {
                moved.push_back(instance);
            }
        }
    }
    // A move gives the object a new entry id in the trash: it is found there by its server id.
    StampDeletedOn(trash.Get(), moved.size());
    return S_OK;
}

void SyncSAXHandler::StampDeletedOn(IMAPIFolder *trash, size_t expected)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::StampDeletedOn";
    if (!trash || expected == 0 || !m_pNamedProps) {
        return;
    }
    long long id = 0;
    if (!ParseDecimal(m_currentItemId, id)) {
        return;
    }
    const ULONG idTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    const ULONG stampTag = m_pNamedProps->GetPropTag(Mapi::NamedProps::PR_KORVEX_DELETED_ON, PT_SYSTIME);
    SPropValue wanted{};
    wanted.ulPropTag = idTag;
    wanted.Value.l = static_cast<LONG>(id);
    SRestriction match{};
    match.rt = RES_PROPERTY;
    match.res.resProperty.relop = RELOP_EQ;
    match.res.resProperty.ulPropTag = idTag;
    match.res.resProperty.lpProp = &wanted;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    SPropValue stamp{};
    stamp.ulPropTag = stampTag;
    GetSystemTimeAsFileTime(&stamp.Value.ft);
    // Folders and messages moved in: each table is searched for the id.
    auto stampRows = [&](IMAPITable *table, bool folders) {
        LPSRowSet rows = nullptr;
        if (!table || FAILED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), &match, nullptr, 0,
                                            &rows)) ||
            !rows) {
            return;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue &eid = rows->aRow[i].lpProps[0];
            if (eid.ulPropTag != PR_ENTRYID) {
                continue;
            }
            Util::ScopedInterface<IMAPIProp> moved;
            ULONG type = 0;
            if (FAILED(m_pStore->OpenEntry(eid.Value.bin.cb, reinterpret_cast<LPENTRYID>(eid.Value.bin.lpb),
                                           folders ? &IID_IMAPIFolder : &IID_IMessage, MAPI_MODIFY, &type,
                                           reinterpret_cast<IUnknown **>(moved.Out()))) ||
                !moved) {
                continue;
            }
            if (FAILED(HrSetOneProp(moved.Get(), &stamp)) || FAILED(moved->SaveChanges(KEEP_OPEN_READWRITE))) {
                Error(function, __LINE__)(L"could not stamp the deletion time of item %d", static_cast<int>(id));
            }
        }
        FreeProws(rows);
    };
    Util::ScopedInterface<IMAPITable> contents;
    if (SUCCEEDED(trash->GetContentsTable(0, contents.Out()))) {
        stampRows(contents.Get(), false);
    }
    Util::ScopedInterface<IMAPITable> hierarchy;
    if (SUCCEEDED(trash->GetHierarchyTable(0, hierarchy.Out()))) {
        stampRows(hierarchy.Get(), true);
    }
}

bool SyncSAXHandler::MoveMessage(long id, long newFolderId)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::MoveMessage";
    ULONG type = 0;
    IUnknown *found = nullptr;
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(id, &type, &found, &cb, &eid) || !found) {
        if (eid) {
            MAPIFreeBuffer(eid);
        }
        return false;
    }
    Util::ScopedInterface<IUnknown> object(found);
    Util::ScopedBuffer<BYTE> heldEid(eid);
    Util::ScopedInterface<IMAPIFolder> parent(OpenParentFolder(m_pStore, static_cast<IMAPIProp *>(found), MAPI_BEST_ACCESS));
    if (!parent) {
        Error(function, __LINE__)(L"could not get parent folder for item with EID:");
        Comment()(L"%s", Hex(eid, cb).c_str());
        return false;
    }
    object.Reset();
    SBinary entryId{cb, eid};
    return TryMoveMessage(parent.Get(), newFolderId, entryId);
}

bool SyncSAXHandler::TryMoveMessage(IMAPIFolder *currentParent, long newFolderId, const SBinary &entryId)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::TryMoveMessage";
    if (!currentParent || ServerIdOf(currentParent) == newFolderId) {
        return false;
    }
    ULONG type = 0;
    IUnknown *found = nullptr;
    if (!m_pIdMapper || !m_pIdMapper->Get(newFolderId, &type, &found) || !found) {
        Warning(function, __LINE__)(L"Failed to retreive new parent folder with id %d from Id mapper",
                                    static_cast<int>(newFolderId));
        return false;
    }
    Util::ScopedInterface<IUnknown> target(found);
    if (type != MAPI_FOLDER) {
        Warning(function, __LINE__)(L"Could not open parent folder because IDM returned non-folder (id: %d  type: %d)",
                                    static_cast<int>(newFolderId), static_cast<int>(type));
        return false;
    }
    Mapi::Folder source(currentParent, m_pStore);
    Mapi::Folder destination(static_cast<IMAPIFolder *>(found), m_pStore);
    return source.MoveMessage(entryId.cb, entryId.lpb, destination) != FALSE;
}

bool SyncSAXHandler::DoesConflictingChangeRecordExist(long id, ULONG *flags, long *originalParent)
{
    ULONG found = 0;
    bool conflict = false;
    if (m_pStore) {
        ChangeManager manager(m_pStore);
        ChangeListHold records(manager.GetLocalChangesForID(id, nullptr));
        for (int i = 0; records.list && i < records.list->NumChanges(); ++i) {
            ChangeRecord *record = records.list->ChangeAt(i);
            if (auto *edit = dynamic_cast<EditItemChangeRecord *>(record)) {
                if (edit->IsAlarmsOnlyChange()) {
                    // An alarm the user set is never worth a conflict with the server's change.
                    manager.DeleteChangeRecord(record, nullptr);
                    continue;
                }
            }
            const ULONG flag = ConflictFlag(record);
            if (flag == 0) {
                continue;
            }
            conflict = true;
            found |= flag;
            if (flag == kConflictMove && originalParent) {
                *originalParent = record->GetOrigParentID();
            }
        }
    }
    if (flags) {
        *flags = found;
    }
    Comment()(L"conflicting local change for id(%d): %s", static_cast<int>(id), conflict ? L"Yes" : L"No");
    return conflict;
}

void SyncSAXHandler::RemoveLocalChangeRecords(long id, ULONG flags)
{
    if (flags == 0 || !m_pStore) {
        return;
    }
    Comment()(L"Server won conflict resolution, deleting some local change records: delete flags: %x", flags);
    ChangeManager manager(m_pStore);
    ChangeListHold records(manager.GetLocalChangesForID(id, nullptr));
    for (int i = 0; records.list && i < records.list->NumChanges(); ++i) {
        ChangeRecord *record = records.list->ChangeAt(i);
        if ((ConflictFlag(record) & flags) == 0) {
            continue;
        }
        Comment()(L"deleting local change due to conflict resolution and a newer server change:");
        DumpChangeRecord(record);
        manager.DeleteChangeRecord(record, nullptr);
    }
}

}  // namespace Korvex::Sync::SaxHandlers
