/*
 * Copies a change record into plain fields and builds an equivalent record from them later. The
 * constructor reads the common fields and then those of the concrete record class; ToChangeRecord
 * picks the class to build from the stored operation.
 */
#include "Sync/CachedChangeRecord.h"

#include "Sync/ItemChangeRecords.h"

namespace Korvex::Sync {

CachedChangeRecord::CachedChangeRecord(ChangeRecord *record)
    : m_op(record->ChangeOp()),
      m_type(record->ObjectType()),
      m_changeTime(record->GetChangeTime()),
      m_sequence(record->SequenceNumber()),
      m_recordEid(record->Eid()),
      m_objectEid(record->ObjectEid()),
      m_korvexId(record->KorvexId()),
      m_objectUid(record->ObjectUid())
{
    // The fields of one class are filled and the rest keep their zero defaults; a create has none
    // of its own.
    if (auto *edit = dynamic_cast<EditItemChangeRecord *>(record)) {
        m_contentEdit = edit->IsContentEdit();
        m_alarmsOnly = edit->IsAlarmsOnlyChange();
        m_nonDraft = edit->NonDraft();
        m_rename = edit->Rename();
    } else if (auto *move = dynamic_cast<MoveItemChangeRecord *>(record)) {
        m_origParentId = move->GetOrigParentID();
    } else if (auto *deletion = dynamic_cast<DeleteItemChangeRecord *>(record)) {
        m_deletedId = deletion->DeletedKorvexId();
    }
}

ChangeRecord *CachedChangeRecord::ToChangeRecord(IMsgStore *store)
{
    // An empty cached id is handed on as a null pointer, not as a binary of length zero.
    SBinary *record = m_recordEid.IsEmpty() ? nullptr : static_cast<SBinary *>(m_recordEid);
    SBinary *object = m_objectEid.IsEmpty() ? nullptr : static_cast<SBinary *>(m_objectEid);
    ChangeRecord *rebuilt = nullptr;
    // Declared before the switch so that it is alive while the record's constructor runs; the
    // cached UID is set on the record afterwards.
    ChangeRecord::KnownUidScope knownUid;
    switch (m_op) {
    case CO_Create:
        rebuilt = new CreateItemChangeRecord(store, m_type, object, m_korvexId, record);
        break;
    case CO_Delete:
        rebuilt = new DeleteItemChangeRecord(store, m_type, m_deletedId, object, record);
        break;
    case CO_Move:
        rebuilt = new MoveItemChangeRecord(store, object, m_type, m_korvexId, m_origParentId, record);
        break;
    case CO_Edit:
        rebuilt = new EditItemChangeRecord(store, object, m_type, m_contentEdit, m_nonDraft, m_korvexId, record, m_rename,
                                           m_alarmsOnly);
        break;
    default:
        // Leaves before the setters below, which would otherwise use a null record.
        return nullptr;
    }
    // The constructors take neither time nor sequence number, so both are restored here to the
    // cached values.
    rebuilt->SetChangeTime(m_changeTime);
    rebuilt->SetSequenceNumber(m_sequence);
    if (!m_objectUid.IsEmpty()) {
        rebuilt->SetObjectUid(*static_cast<SBinary *>(m_objectUid));
    }
    return rebuilt;
}

}  // namespace Korvex::Sync
