// The server request each change record becomes in the push.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cwctype>
#include <memory>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Context/StoreContextManager.h"
#include "Convert/Contact.h"
#include "Convert/M2LContactConverter.h"
#include "IdMap/TagAssocMsg.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/Appt.h"
#include "Mapi/Folder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Requests/ActionRequest.h"
#include "Requests/AddMsgRequest.h"
#include "Requests/AttachmentDetails.h"
#include "Requests/CreateContactRequest.h"
#include "Requests/CreateFolderRequest.h"
#include "Requests/CreateTagRequest.h"
#include "Requests/ModifyContactRequest.h"
#include "Requests/SaveDocumentRequest.h"
#include "Requests/SaveDraftRequest.h"
#include "Requests/SetAppointmentRequest.h"
#include "Rpc/BatchRequest.h"
#include "Rpc/Dom.h"
#include "Rpc/UserSession.h"
#include "Sync/ChangeLog.h"
#include "Sync/Held.h"
#include "Sync/ItemChangeRecords.h"
#include "Sync/RecordText.h"
#include "Base/StringUtil.h"

namespace Korvex::Sync {

using Mapi::Folder;
using Mapi::KorvexMailItem;
using Mapi::Memory;
using Mapi::NamedProps;
using Rpc::ActionRequest;
using Rpc::AttachmentDetails;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ChangeRequests.cpp";
constexpr const wchar_t kCreate[] = L"Korvex::Sync::CreateItemChangeRecord::ToKorvexRequest";
constexpr const wchar_t kEdit[] = L"Korvex::Sync::EditItemChangeRecord::ToKorvexRequest";

// An error about the record's object, followed by its entry id.
void ObjectError(const wchar_t *function, int line, const wchar_t *text, const SBinary &eid)
{
    ChangeLog::Error(kSource, function, line)(L"%s", text);
    ChangeLog::Error(kSource, function, line)(L"EID: %s", RecordText::HexText(eid).c_str());
}

// The store's context with one reference held, or null.
Store::IStoreContext *ContextOf(IMsgStore *store)
{
    Store::IStoreContext *context = nullptr;
    if (!store || !Store::g_StoreContextManager.GetContextForStore(store, &context, 0)) {
        return nullptr;
    }
    return context;
}

// TRUE in a store that is not the primary store.
BOOL DelegateFlag(Store::IStoreContext *context) { return context && !context->IsPrimaryStore(); }

// The number of the store's well-known folder the entry id names, -1 for none.
int GetSpecialFolderId(IMsgStore *store, const SBinary &eid)
{
    Held<Store::IStoreContext> context(ContextOf(store));
    if (!context.p) {
        ChangeLog::Error(kSource, L"Korvex::Sync::GetSpecialFolderId", __LINE__)(L"Failed to find context for store");
        return -1;
    }
    for (ULONG id = 0; id <= Store::MapiSpecialFolders::SuggestedContacts; ++id) {
        Store::SpecialFolderEid known = context.p->GetSpecialFolders().GetSpecialFolderEid(id);
        ULONG same = FALSE;
        if (known.cb &&
            SUCCEEDED(store->CompareEntryIDs(known.cb, reinterpret_cast<ENTRYID *>(known.lpb), eid.cb,
                                             reinterpret_cast<ENTRYID *>(eid.lpb), 0, &same)) &&
            same) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

std::wstring DisplayName(IMAPIProp *object, bool &present)
{
    HeldBuffer<SPropValue> value;
    present = SUCCEEDED(HrGetOneProp(object, PR_DISPLAY_NAME_W, &value.p)) && value.p && value.p->Value.lpszW;
    return present ? std::wstring(value.p->Value.lpszW) : std::wstring();
}

// The folder's own server id, read through its access object.
long ServerIdOf(Folder &folder) { return folder.KorvexId(); }

// The item's tag lists, freed with the holder.
struct Tags {
    Mail::TagIdList *ids = nullptr;
    Mail::TagNameList *names = nullptr;
    explicit Tags(KorvexMailItem &item) : ids(item.KorvexTagIds()), names(item.KorvexTagNames()) {}
    ~Tags()
    {
        KorvexMailItem::FreeTagIds(ids);
        KorvexMailItem::FreeTagNames(names);
    }
    Tags(const Tags &) = delete;
    Tags &operator=(const Tags &) = delete;
    const Mail::TagIdList &Ids() const { return ids ? *ids : Empty<Mail::TagIdList>(); }
    const Mail::TagNameList &Names() const { return names ? *names : Empty<Mail::TagNameList>(); }
    template <class T>
    static const T &Empty()
    {
        static const T empty;
        return empty;
    }
};

struct DeliveryTime {
    wchar_t *text = nullptr;
    ~DeliveryTime()
    {
        if (text) {
            Memory::FreeBuffer(text);
        }
    }
};

// The upload token of the first attachment details entry; null (with the error logged) when the
// request cannot be built without it.
bool FirstUpload(const AppointmentContext &context, BOOL allowMissingUpload, const wchar_t *function,
                 const wchar_t *noEntry, const wchar_t *nullEntry, const wchar_t *noToken, const SBinary &eid,
                 bool silentWithoutEntry, const wchar_t *&token)
{
    token = nullptr;
    const AppointmentContext::AttachDetails &details = context.GetAttachDetails();
    if (details.empty()) {
        if (!silentWithoutEntry) {
            ObjectError(function, __LINE__, noEntry, eid);
        }
        return false;
    }
    if (!details[0]) {
        ObjectError(function, __LINE__, nullEntry, eid);
        return false;
    }
    token = details[0]->GetUploadToken();
    if (!token && !allowMissingUpload) {
        ObjectError(function, __LINE__, noToken, eid);
        return false;
    }
    return true;
}

const AttachmentDetails *FirstDetails(const AppointmentContext &context)
{
    return context.GetAttachDetails().empty() ? nullptr : context.GetAttachDetails()[0];
}

// The converted contact of the item, freed with the holder.
struct ConvertedContact {
    Mail::Contact *contact = nullptr;
    ~ConvertedContact() { Mail::M2LContactConverter::FreeContact(contact); }
};

bool ConvertContact(IMsgStore *store, KorvexMailItem &item, const wchar_t *function, const wchar_t *noContext,
                    ConvertedContact &out)
{
    Held<Store::IStoreContext> context(ContextOf(store));
    if (!context.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"%s", noContext);
        return false;
    }
    std::wstring profile;
    context.p->GetProfileName(profile);
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(profile.c_str());
    if (!support) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to get support object");
        return false;
    }
    Mail::M2LContactConverter converter(static_cast<IMessage *>(item.MapiMsg()), store, support, profile.c_str());
    out.contact = converter.Convert();
    if (!out.contact) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Contact conversion failed.");
        return false;
    }
    return true;
}

// Upper-cased text property; empty when missing.
std::wstring UpperText(IMAPIProp *object, ULONG tag)
{
    HeldBuffer<SPropValue> value;
    if (FAILED(HrGetOneProp(object, tag, &value.p)) || !value.p || PROP_TYPE(value.p->ulPropTag) != PT_UNICODE ||
        !value.p->Value.lpszW) {
        return std::wstring();
    }
    std::wstring text = value.p->Value.lpszW;
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

// Tells the server to stop the batch at its first fault, so a failed add leaves the old item.
void StopAtFirstFault(Rpc::BatchRequest &batch)
{
    Util::ScopedInterface<IXMLDOMNode> node;
    Util::ScopedInterface<IXMLDOMElement> element;
    if (batch.GetDocument() && SUCCEEDED(Rpc::Dom::SetSelection(batch.GetDocument())) &&
        Rpc::Dom::SelectSingle(batch.GetDocument(), L"//soap:Body/*[local-name()='BatchRequest']", &node.m_pHeld) ==
            S_OK &&
        SUCCEEDED(Rpc::Dom::AsElement(node.Get(), &element.m_pHeld))) {
        Rpc::Dom::SetAttribute(element.Get(), L"onerror", L"stop");
    }
}

// The appointment or task as PreRpcInit built it, with its attachments by invite.
Rpc::Request *AppointmentRequest(IMsgStore *store, SBinary &eid, Mail::MailItemType type,
                                 const AppointmentContext &uploads, const wchar_t *function, const wchar_t *noParent)
{
    Mapi::Appt appt(&eid, store);
    if (!appt.Exists()) {
        ObjectError(function, __LINE__, L"could not open the appt in question.", eid);
        return nullptr;
    }
    Folder parent = appt.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, noParent, eid);
        return nullptr;
    }
    if (!uploads.GetKorvexAppt()) {
        ObjectError(function, __LINE__, L"the appointment was not prepared", eid);
        return nullptr;
    }
    Tags tags(appt);
    return new Rpc::SetAppointmentRequest(*uploads.GetKorvexAppt(), type, &uploads.GetAttachInvMap(), tags.Ids(),
                                          tags.Names(), ServerIdOf(parent));
}

// A note saved as a document from its uploaded HTML; a creation sends no id and no version.
Rpc::Request *NoteRequest(IMsgStore *store, SBinary &eid, const AppointmentContext &uploads, BOOL allowMissingUpload,
                          bool create, const wchar_t *function)
{
    KorvexMailItem item(&eid, store);
    if (!item.Exists()) {
        ObjectError(function, __LINE__, L"could not open the Note in question.", eid);
        return nullptr;
    }
    Folder parent = item.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, L"could not open the parent folder of the Note in question.", eid);
        return nullptr;
    }
    const wchar_t *token = nullptr;
    if (!FirstUpload(uploads, allowMissingUpload, function, L"could not get the attachment details",
                     L"could not get the attachment details", L"no upload token", eid, false, token)) {
        return nullptr;
    }
    std::unique_ptr<wchar_t[], void (*)(wchar_t *)> name(item.DocName(), [](wchar_t *p) { Util::SafeDelete(p); });
    return new Rpc::SaveDocumentRequest(create ? 0 : item.KorvexId(), ServerIdOf(parent), name.get(), token,
                                        create ? 0 : static_cast<long>(item.DocVersion()), L"text/html", 0);
}

}  // namespace

// ---- Creations ------------------------------------------------------------------------------

Rpc::Request *CreateItemChangeRecord::ToKorvexRequest(BOOL allowMissingUpload)
{
    switch (m_type) {
    case Mail::Item_Folder:
        return NewCreateFolderRequest();
    case Mail::Item_Message:
        return NewCreateMessageRequest(allowMissingUpload);
    case Mail::Item_Contact:
        return NewCreateContactRequest();
    case Mail::Item_Tag:
        return NewCreateTagRequest();
    case Mail::Item_Appointment:
    case Mail::Item_Task:
        return NewCreateAppointmentRequest();
    case Mail::Item_StickyNote:
        return NewCreateNoteRequest(allowMissingUpload);
    default:
        return nullptr;
    }
}

Rpc::Request *CreateItemChangeRecord::NewCreateFolderRequest()
{
    const wchar_t *function = L"Korvex::Sync::CreateItemChangeRecord::NewCreateFolderRequest";
    Folder folder(&m_objectEid, m_pStore);
    if (!folder.Exists()) {
        ObjectError(function, __LINE__, L"could not open the folder in question.", m_objectEid);
        return nullptr;
    }
    bool named = false;
    std::wstring name = DisplayName(folder.MapiMsg(), named);
    int hidden = 0;
    folder.IsHiddenFolder(&hidden);
    if (hidden) {
        if (named) {
            ChangeLog::Comment()(L"supressing creation of hidden folder (%s) on the server", name.c_str());
        } else {
            ChangeLog::Comment()(L"supressing creation of hidden folder on the server");
        }
        folder.SetLocalFolder(TRUE, TRUE);
        return nullptr;
    }
    Folder parent = folder.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, L"could not open the parent folder of the folder in question.", m_objectEid);
        return nullptr;
    }
    if (GetSpecialFolderId(m_pStore, m_objectEid) >= 0) {
        const wchar_t *neutral = Util::ConvertLocalizedToNeutralString(name.c_str());
        if (neutral) {
            name = neutral;
        }
    }
    ACL acl = folder.Acl();
    return new Rpc::CreateFolderRequest(name.c_str(), ServerIdOf(parent), folder.GetContainerClass(), &acl, TRUE,
                                        FALSE);
}

Rpc::Request *CreateItemChangeRecord::NewCreateMessageRequest(BOOL allowMissingUpload)
{
    const wchar_t *function = L"Korvex::Sync::CreateItemChangeRecord::NewCreateMessageRequest";
    KorvexMailItem item(&m_objectEid, m_pStore);
    if (!item.Exists()) {
        ObjectError(function, __LINE__, L"could not open the message in question.", m_objectEid);
        return nullptr;
    }
    if (item.KorvexMailItemType() == Mail::Item_Unknown) {
        ObjectError(function, __LINE__, L"message in question is an unsupported type", m_objectEid);
        return nullptr;
    }
    Folder parent = item.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, L"could not open the parent folder of the message in question.",
                    m_objectEid);
        return nullptr;
    }
    Mail::MessageFlags flags = item.KorvexMessageFlags(Mail::Item_Message);
    Tags tags(item);
    const wchar_t *token = nullptr;
    if (!FirstUpload(m_context, allowMissingUpload, function, nullptr, L"could not get the attachment details",
                     L"no upload token", m_objectEid, true, token)) {
        return nullptr;
    }
    Held<Store::IStoreContext> context(ContextOf(m_pStore));
    if (!context.p) {
        ObjectError(function, __LINE__, L"could not get the store context", m_objectEid);
        return nullptr;
    }
    DeliveryTime date;
    item.GetDeliveryTime(date.text);
    return new Rpc::AddMsgRequest(token, date.text, ServerIdOf(parent), tags.ids, tags.names, flags,
                                  DelegateFlag(context.p), FALSE);
}

Rpc::Request *CreateItemChangeRecord::NewCreateContactRequest()
{
    const wchar_t *function = L"Korvex::Sync::CreateItemChangeRecord::NewCreateContactRequest";
    KorvexMailItem item(&m_objectEid, m_pStore);
    if (!item.Exists()) {
        ObjectError(function, __LINE__, L"could not open the contact in question.", m_objectEid);
        return nullptr;
    }
    ConvertedContact converted;
    if (!ConvertContact(m_pStore, item, function, L"Failed to find store context", converted)) {
        return nullptr;
    }
    Folder parent = item.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, L"could not open the parent folder of the contact in question.",
                    m_objectEid);
        return nullptr;
    }
    Held<Store::IStoreContext> context(ContextOf(m_pStore));
    Tags tags(item);
    return new Rpc::CreateContactRequest(ServerIdOf(parent), converted.contact->Attributes(),
                                         converted.contact->GroupMembers(), FirstDetails(m_context), tags.Ids(),
                                         tags.Names(), DelegateFlag(context.p));
}

Rpc::Request *CreateItemChangeRecord::NewCreateTagRequest()
{
    Mapi::TagAssocMsg tag(&m_objectEid, m_pStore);
    if (!tag.Exists()) {
        return nullptr;
    }
    return new Rpc::CreateTagRequest(tag.TagNameW(), tag.GetTagColorRGB());
}

Rpc::Request *CreateItemChangeRecord::NewCreateAppointmentRequest()
{
    return AppointmentRequest(m_pStore, m_objectEid, m_type, m_context,
                              L"Korvex::Sync::CreateItemChangeRecord::NewCreateAppointmentRequest",
                              L"could not open the parent folder of the appt in question.");
}

Rpc::Request *CreateItemChangeRecord::NewCreateNoteRequest(BOOL allowMissingUpload)
{
    return NoteRequest(m_pStore, m_objectEid, m_context, allowMissingUpload, true,
                       L"Korvex::Sync::CreateItemChangeRecord::NewCreateNoteRequest");
}

// ---- Edits -----------------------------------------------------------------------------------

Rpc::Request *EditItemChangeRecord::ToKorvexRequest(BOOL allowMissingUpload)
{
    return IsMetaDataEdit() ? MetaDataRequest() : ContentRequest(allowMissingUpload);
}

BOOL EditItemChangeRecord::StoredRenameFlag()
{
    if (!m_recordEid.cb || !m_pStore || !m_pNamedProps) {
        return m_rename == 1;
    }
    ULONG type = 0;
    Held<IMessage> message;
    if (FAILED(m_pStore->OpenEntry(m_recordEid.cb, reinterpret_cast<ENTRYID *>(m_recordEid.lpb), nullptr, 0, &type,
                                   message.PutUnknown())) ||
        !message.p) {
        return FALSE;
    }
    HeldBuffer<SPropValue> value;
    return SUCCEEDED(HrGetOneProp(message.p, Tag(NamedProps::PR_KORVEX_PROP_8507, PT_BOOLEAN), &value.p)) &&
           value.p && value.p->Value.b;
}

Rpc::Request *EditItemChangeRecord::FolderUpdateRequest()
{
    const wchar_t *function = kEdit;
    Folder folder(&m_objectEid, m_pStore);
    if (!folder.Exists()) {
        ObjectError(function, __LINE__, L"could not open the folder in question.", m_objectEid);
        return nullptr;
    }
    bool named = false;
    std::wstring name = DisplayName(folder.MapiMsg(), named);
    ACL acl = folder.Acl();
    long id = folder.KorvexId();
    if (GetSpecialFolderId(m_pStore, m_objectEid) >= 0) {
        named = false;
    }
    Folder parent = folder.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, L"could not open the parent folder of the folder with EID:", m_objectEid);
        return nullptr;
    }
    ActionRequest::OP op = ActionRequest::OP_UPDATE;
    Held<Store::IStoreContext> context(ContextOf(m_pStore));
    if (context.p && !context.p->IsPrimaryStore() && StoredRenameFlag()) {
        op = ActionRequest::OP_RENAME;
    }
    HeldBuffer<SPropValue> flags;
    const wchar_t *flagText = nullptr;
    if (m_pNamedProps &&
        SUCCEEDED(HrGetOneProp(folder.MapiMsg(), Tag(NamedProps::PR_KORVEX_FOLDER_FLAGS, PT_UNICODE), &flags.p)) &&
        flags.p && flags.p->Value.lpszW) {
        flagText = flags.p->Value.lpszW;
    }
    int documentView = UpperText(folder.MapiMsg(), PR_CONTAINER_CLASS_W) == L"IPF.STICKYNOTE" ? 1 : 0;
    return new ActionRequest(Mail::Item_Folder, id, op, ServerIdOf(parent), named ? name.c_str() : nullptr, flagText,
                             &acl, documentView);
}

Rpc::Request *EditItemChangeRecord::MetaDataRequest()
{
    switch (m_type) {
    case Mail::Item_Folder:
        return FolderUpdateRequest();
    case Mail::Item_Message:
    case Mail::Item_Contact:
    case Mail::Item_Appointment:
    case Mail::Item_Task:
    case Mail::Item_StickyNote: {
        KorvexMailItem item(&m_objectEid, m_pStore);
        if (!item.Exists()) {
            ObjectError(kEdit, __LINE__, L"could not open the item in question.", m_objectEid);
            return nullptr;
        }
        Held<Store::IStoreContext> context(ContextOf(m_pStore));
        if (!context.p) {
            ChangeLog::Error(kSource, kEdit, __LINE__)(
                L"EditItemChangeRecord::ToKorvexRequest() - could not get the store context");
            return nullptr;
        }
        Tags tags(item);
        return new ActionRequest(m_type, item.KorvexId(), ActionRequest::OP_UPDATE, tags.ids, tags.names,
                                 item.KorvexMessageFlags(m_type), DelegateFlag(context.p));
    }
    default:
        return nullptr;
    }
}

Rpc::Request *EditItemChangeRecord::ReplaceRequest(BOOL allowMissingUpload)
{
    const wchar_t *function = kEdit;
    KorvexMailItem item(&m_objectEid, m_pStore);
    if (!item.Exists()) {
        ObjectError(function, __LINE__, L"could not open the message in question.", m_objectEid);
        return nullptr;
    }
    const wchar_t *token = nullptr;
    if (!FirstUpload(m_context, allowMissingUpload, function, L"no attachment details for item with EID:",
                     L"could not retrieve attachment details for item with EID:",
                     L"no file upload token for item with EID:", m_objectEid, false, token)) {
        return nullptr;
    }
    Held<Store::IStoreContext> context(ContextOf(m_pStore));
    if (!m_nonDraft) {
        Tags tags(item);
        return new Rpc::SaveDraftRequest(token, item.KorvexId(), DelegateFlag(context.p), tags.Ids(), tags.Names());
    }
    if (!context.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to get context for store");
        return nullptr;
    }
    Mail::MessageFlags flags = item.KorvexMessageFlags(Mail::Item_Message);
    Tags tags(item);
    long id = item.KorvexId();
    DeliveryTime date;
    item.GetDeliveryTime(date.text);
    Folder parent = item.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, L"could not open the parent folder of the message in question.",
                    m_objectEid);
        return nullptr;
    }
    // The add goes first and the batch stops at a fault: a failed add cannot lose the old copy.
    auto batch = std::make_unique<Rpc::BatchRequest>();
    Rpc::AddMsgRequest add(token, date.text, ServerIdOf(parent), tags.ids, tags.names, flags, DelegateFlag(context.p),
                           TRUE);
    ActionRequest remove(Mail::Item_Message, id, ActionRequest::OP_DELETE);
    if (FAILED(batch->AppendRequest(add, 1)) || FAILED(batch->AppendRequest(remove, 0))) {
        ObjectError(function, __LINE__, L"could not build the replace batch", m_objectEid);
        return nullptr;
    }
    StopAtFirstFault(*batch);
    return batch.release();
}

Rpc::Request *EditItemChangeRecord::ContentRequest(BOOL allowMissingUpload)
{
    const wchar_t *function = kEdit;
    switch (m_type) {
    case Mail::Item_Message:
        return ReplaceRequest(allowMissingUpload);
    case Mail::Item_Contact: {
        KorvexMailItem item(&m_objectEid, m_pStore);
        if (!item.Exists()) {
            ObjectError(function, __LINE__, L"could not open the contact in question.", m_objectEid);
            return nullptr;
        }
        ConvertedContact converted;
        if (!ConvertContact(m_pStore, item, function,
                            L"EditItemChangeRecord::ToKorvexRequest() - could not get the store context", converted)) {
            return nullptr;
        }
        Tags tags(item);
        return new Rpc::ModifyContactRequest(FALSE, TRUE, converted.contact->GetContId(),
                                             converted.contact->Attributes(), converted.contact->GroupMembers(),
                                             FirstDetails(m_context), tags.Names());
    }
    case Mail::Item_Tag: {
        Mapi::TagAssocMsg tag(&m_objectEid, m_pStore);
        if (!tag.Exists()) {
            ObjectError(function, __LINE__, L"could not open the message in question.", m_objectEid);
            return nullptr;
        }
        return new ActionRequest(Mail::Item_Tag, tag.KorvexId(), ActionRequest::OP_UPDATE, tag.TagNameW(),
                                 static_cast<unsigned long>(tag.GetTagColorRGB()));
    }
    case Mail::Item_Appointment:
    case Mail::Item_Task:
        return AppointmentRequest(m_pStore, m_objectEid, m_type, m_context, function,
                                  L"could not open the parent folder of the appt with EID:");
    case Mail::Item_StickyNote:
        return NoteRequest(m_pStore, m_objectEid, m_context, allowMissingUpload, false, function);
    default:
        return nullptr;
    }
}

// ---- Deletions and moves ---------------------------------------------------------------------

Rpc::Request *DeleteItemChangeRecord::ToKorvexRequest(BOOL)
{
    switch (m_type) {
    case Mail::Item_Folder:
    case Mail::Item_Message:
    case Mail::Item_Contact:
    case Mail::Item_Tag:
    case Mail::Item_Appointment:
    case Mail::Item_Task:
    case Mail::Item_StickyNote:
        return new ActionRequest(m_type, m_deletedId, ActionRequest::OP_DELETE);
    case Mail::Item_Unknown:
        return nullptr;
    default:
        ChangeLog::Error(kSource, L"Korvex::Sync::DeleteItemChangeRecord::ToKorvexRequest", __LINE__)(
            L"Unsupported object type 0x%x", static_cast<unsigned>(m_type));
        return nullptr;
    }
}

Rpc::Request *MoveItemChangeRecord::ToKorvexRequest(BOOL)
{
    const wchar_t *function = L"Korvex::Sync::MoveItemChangeRecord::ToKorvexRequest";
    KorvexMailItem item(&m_objectEid, m_pStore);
    if (!item.Exists()) {
        ObjectError(function, __LINE__, L"could not open the item in question.", m_objectEid);
        return nullptr;
    }
    long id = item.KorvexId();
    Folder parent = item.ParentFolder();
    if (!parent.Exists()) {
        ObjectError(function, __LINE__, L"could not open the parent folder of the item in question.", m_objectEid);
        return nullptr;
    }
    std::unique_ptr<wchar_t[], void (*)(wchar_t *)> name(item.DocName(), [](wchar_t *p) { Util::SafeDelete(p); });
    return new ActionRequest(m_type, id, ActionRequest::OP_MOVE, ServerIdOf(parent), name.get());
}

}  // namespace Korvex::Sync
