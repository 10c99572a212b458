#include "Sync/ItemChangeRecords.h"

#include "Mapi/NamedProps.h"

namespace Korvex::Sync {

using Mapi::NamedProps;

CreateItemChangeRecord::CreateItemChangeRecord(IMsgStore *store, Mail::MailItemType type, const SBinary *objectEid,
                                               long korvexId, const SBinary *recordEid)
    : ChangeRecord(store, CO_Create, type, objectEid, korvexId, recordEid)
{
}

CreateItemChangeRecord::CreateItemChangeRecord(IMsgStore *store) : ChangeRecord(store) { m_op = CO_Create; }

namespace {

// Contacts, appointments and tasks are prepared before their uploads; other kinds need nothing.
BOOL PrepareUploads(AppointmentContext &context, ChangeRecord &record)
{
    switch (record.ObjectType()) {
    case Mail::Item_Contact:
        return SUCCEEDED(context.ProcessContact(record.Store(), &record));
    case Mail::Item_Appointment:
    case Mail::Item_Task:
        return SUCCEEDED(context.ProcessApptOrTask(record.Store(), &record));
    default:
        return TRUE;
    }
}

unsigned UploadCount(AppointmentContext &context, Mail::MailItemType type)
{
    switch (type) {
    case Mail::Item_Message:
    case Mail::Item_StickyNote:
        return 1;
    case Mail::Item_Contact:
    case Mail::Item_Appointment:
    case Mail::Item_Task:
        return static_cast<unsigned>(context.GetAttachDetails().size());
    default:
        return 0;
    }
}

}  // namespace

BOOL CreateItemChangeRecord::PreRpcInit() { return PrepareUploads(m_context, *this); }
unsigned CreateItemChangeRecord::RequiresFileUpload() { return UploadCount(m_context, m_type); }

IStream *CreateItemChangeRecord::FileUploadContents(unsigned index, unsigned &size)
{
    return m_context.FileUploadContents(m_pStore, this, index, size);
}

void CreateItemChangeRecord::SetFileUploadToken(const std::wstring &token, unsigned index)
{
    m_context.SetFileUploadToken(token, index);
}

const char *CreateItemChangeRecord::FilePreamble(unsigned index) { return m_context.FilePreamble(m_type, index); }

DeleteItemChangeRecord::DeleteItemChangeRecord(IMsgStore *store, Mail::MailItemType type, long korvexId,
                                               const SBinary *objectEid, const SBinary *recordEid)
    : ChangeRecord(store, CO_Delete, type, objectEid, korvexId, recordEid), m_deletedId(korvexId)
{
}

DeleteItemChangeRecord::DeleteItemChangeRecord(IMsgStore *store) : ChangeRecord(store) { m_op = CO_Delete; }

int DeleteItemChangeRecord::GetNumProps() { return 9; }

void DeleteItemChangeRecord::AddProps(SPropValue *values, int &count)
{
    ChangeRecord::AddProps(values, count);
    // The same tag again: the message keeps one server id.
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_ID, PT_LONG);
    values[count++].Value.l = m_deletedId;
}

void DeleteItemChangeRecord::InitFromProps(ULONG count, const SPropValue *values)
{
    ChangeRecord::InitFromProps(count, values);
    for (ULONG i = 0; i < count; ++i) {
        if (values[i].ulPropTag == Tag(NamedProps::PR_KORVEX_ID, PT_LONG)) {
            m_deletedId = values[i].Value.l;
        }
    }
}

MoveItemChangeRecord::MoveItemChangeRecord(IMsgStore *store, const SBinary *objectEid, Mail::MailItemType type,
                                           long korvexId, long origParentId, const SBinary *recordEid)
    : ChangeRecord(store, CO_Move, type, objectEid, korvexId, recordEid), m_origParentId(origParentId)
{
}

MoveItemChangeRecord::MoveItemChangeRecord(IMsgStore *store) : ChangeRecord(store) { m_op = CO_Move; }

long MoveItemChangeRecord::GetOrigParentID() { return m_origParentId; }
void MoveItemChangeRecord::SetOrigParentID(long id) { m_origParentId = id; }
int MoveItemChangeRecord::GetNumProps() { return 9; }

void MoveItemChangeRecord::AddProps(SPropValue *values, int &count)
{
    ChangeRecord::AddProps(values, count);
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_ORIG_PARENT_FOLDER_ID, PT_LONG);
    values[count++].Value.l = m_origParentId;
}

void MoveItemChangeRecord::InitFromProps(ULONG count, const SPropValue *values)
{
    ChangeRecord::InitFromProps(count, values);
    for (ULONG i = 0; i < count; ++i) {
        if (values[i].ulPropTag == Tag(NamedProps::PR_KORVEX_ORIG_PARENT_FOLDER_ID, PT_LONG)) {
            m_origParentId = values[i].Value.l;
            break;
        }
    }
}

EditItemChangeRecord::EditItemChangeRecord(IMsgStore *store, const SBinary *objectEid, Mail::MailItemType type,
                                           BOOL contentEdit, BOOL nonDraft, long korvexId, const SBinary *recordEid,
                                           BOOL rename, BOOL alarmsOnly)
    : ChangeRecord(store, CO_Edit, type, objectEid, korvexId, recordEid),
      m_contentEdit(contentEdit),
      m_alarmsOnly(alarmsOnly),
      m_nonDraft(nonDraft),
      m_rename(rename)
{
}

EditItemChangeRecord::EditItemChangeRecord(IMsgStore *store) : ChangeRecord(store) { m_op = CO_Edit; }

BOOL EditItemChangeRecord::PreRpcInit() { return IsMetaDataEdit() ? TRUE : PrepareUploads(m_context, *this); }
unsigned EditItemChangeRecord::RequiresFileUpload() { return IsMetaDataEdit() ? 0 : UploadCount(m_context, m_type); }

IStream *EditItemChangeRecord::FileUploadContents(unsigned index, unsigned &size)
{
    return m_context.FileUploadContents(m_pStore, this, index, size);
}

void EditItemChangeRecord::SetFileUploadToken(const std::wstring &token, unsigned index)
{
    m_context.SetFileUploadToken(token, index);
}

const char *EditItemChangeRecord::FilePreamble(unsigned index) { return m_context.FilePreamble(m_type, index); }
int EditItemChangeRecord::GetNumProps() { return 12; }

void EditItemChangeRecord::AddProps(SPropValue *values, int &count)
{
    ChangeRecord::AddProps(values, count);
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_EDIT_CONTENT, PT_BOOLEAN);
    values[count++].Value.b = m_contentEdit ? TRUE : FALSE;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_ALARMS_ONLY_CHANGE, PT_BOOLEAN);
    values[count++].Value.b = m_alarmsOnly == 1;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8541, PT_BOOLEAN);
    values[count++].Value.b = m_nonDraft == 1;
    values[count].ulPropTag = Tag(NamedProps::PR_KORVEX_PROP_8507, PT_BOOLEAN);
    values[count++].Value.b = m_rename == 1;
}

void EditItemChangeRecord::InitFromProps(ULONG count, const SPropValue *values)
{
    ChangeRecord::InitFromProps(count, values);
    for (ULONG i = 0; i < count; ++i) {
        ULONG tag = values[i].ulPropTag;
        BOOL value = values[i].Value.b ? TRUE : FALSE;
        if (tag == Tag(NamedProps::PR_KORVEX_EDIT_CONTENT, PT_BOOLEAN)) {
            m_contentEdit = value;
        } else if (tag == Tag(NamedProps::PR_KORVEX_ALARMS_ONLY_CHANGE, PT_BOOLEAN)) {
            m_alarmsOnly = value;
        } else if (tag == Tag(NamedProps::PR_KORVEX_PROP_8541, PT_BOOLEAN)) {
            m_nonDraft = value;
        } else if (tag == Tag(NamedProps::PR_KORVEX_PROP_8507, PT_BOOLEAN)) {
            m_rename = value;
        }
    }
}

BOOL EditItemChangeRecord::IsMetaDataEdit() { return m_contentEdit == 0; }
BOOL EditItemChangeRecord::IsContentEdit() { return m_contentEdit; }
BOOL EditItemChangeRecord::IsAlarmsOnlyChange() { return m_alarmsOnly; }
void EditItemChangeRecord::SetIsAlarmsOnlyChange(BOOL alarmsOnly) { m_alarmsOnly = alarmsOnly; }

}  // namespace Korvex::Sync
