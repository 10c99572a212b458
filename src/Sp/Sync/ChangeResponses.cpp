// What the server's answer to a pushed change record writes back: the new server id, the change
// token as replication id, a document's version and name, and the id map.
#include <cwchar>

#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "IdMap/IdMapper.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Requests/AddMsgResponse.h"
#include "Requests/CreateContactResponse.h"
#include "Requests/CreateFolderResponse.h"
#include "Requests/CreateTagResponse.h"
#include "Requests/SaveDocumentResponse.h"
#include "Requests/SetAppointmentResponse.h"
#include "Rpc/BatchResponse.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapFaultResponse.h"
#include "ScopedInterface.h"
#include "Sync/ChangeLog.h"
#include "Sync/Held.h"
#include "Sync/ItemChangeRecords.h"

namespace Korvex::Sync {

using Mapi::KorvexMailItem;

namespace {

// Applies a server answer to the local object that a pushed change record names. Each
// HandleResponse first drops a null or fault answer, then opens the object by m_objectEid in
// m_pStore and stops when it no longer exists. The create and edit paths also need the store's
// context, since the id mapper comes from it; a move writes only the change token. Typed response
// objects supply most values, while the ids of a batch answer are selected from its XML through
// SelectText and turned into numbers by IdNumber.
constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\ChangeResponses.cpp";
constexpr const wchar_t kBatchIds[] = L"Korvex::Sync::GetIdsFromBatchRsp";

// Null counts as a fault, so a caller that gets false here may use the response without testing it
// again.
bool IsFault(Rpc::Response *response) { return !response || dynamic_cast<Rpc::SoapFaultResponse *>(response); }

// The attribute the query selects; false when there is none.
bool SelectText(IXMLDOMDocument2 *document, const wchar_t *query, std::wstring &text)
{
    Util::ScopedInterface<IXMLDOMNode> node;
    // Compared with S_OK instead of tested with FAILED, because a query that matches nothing
    // answers S_FALSE in MSXML, which is a success code.
    if (Rpc::Dom::SelectSingle(document, query, &node.m_pHeld) != S_OK || !node) {
        return false;
    }
    BSTR value = nullptr;
    if (FAILED(node->get_text(&value)) || !value) {
        return false;
    }
    // The length comes from the BSTR's own prefix. text is assigned only on this path, so a
    // caller's string keeps its earlier content when false is returned.
    text.assign(value, SysStringLen(value));
    SysFreeString(value);
    return true;
}

// The number after the id's first ":" (the whole id without one); 0 and a warning when it is not
// a number.
long IdNumber(const std::wstring &id)
{
    size_t colon = id.find(L':');
    std::wstring digits = colon == std::wstring::npos ? id : id.substr(colon + 1);
    wchar_t *end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good id.
    errno = 0;
    long value = digits.empty() ? 0 : std::wcstol(digits.c_str(), &end, 10);
    // The digits must run to the end of the text: "7:257" gives 257 and "257" gives 257, while
    // "7:", "7:25x" and a number too large for a long give 0. Only the first colon splits, so
    // "7:8:9" leaves "8:9" and gives 0 too.
    if (digits.empty() || !end || *end || errno == ERANGE) {
        ChangeLog::Warning(kSource, kBatchIds, __LINE__)(L"id is not a number: %s", id.c_str());
        return 0;
    }
    return value;
}

// The conversation id the server gave the message (its answer's "cid"); without one the stored id
// goes, so that the next server change of the message gives it.
void WriteConversation(IMAPIProp *object, IMsgStore *store, const std::wstring &cid)
{
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    // PR_NULL stands for "no tag" here, and the test below then leaves the message as it is.
    const ULONG tag = names ? names->GetPropTag(Mapi::NamedProps::PR_KORVEX_CONV_ID, PT_LONG) : PR_NULL;
    if (!object || tag == PR_NULL) {
        return;
    }
    wchar_t *end = nullptr;
    const long value = cid.empty() ? 0 : std::wcstol(cid.c_str(), &end, 10);
    HRESULT hr;
    // end stays null for an empty cid and stops at the first character that is no digit otherwise.
    // So "-12" is stored as -12, while "" and "12x" both take the branch that deletes the
    // property.
    if (end && *end == L'\0') {
        SPropValue conversation{};
        conversation.ulPropTag = tag;
        conversation.Value.l = value;
        hr = object->SetProps(1, &conversation, nullptr);
    } else {
        SizedSPropTagArray(1, gone) = {1, {tag}};
        hr = object->DeleteProps(reinterpret_cast<SPropTagArray *>(&gone), nullptr);
    }
    // The message stays open for writing after the save because the caller's item still holds it.
    // A failure is only logged; the ids written before it stay.
    if (FAILED(hr) || FAILED(hr = object->SaveChanges(KEEP_OPEN_READWRITE))) {
        ChangeLog::Error(kSource, L"Korvex::Sync::WriteConversation", __LINE__)(
            L"could not write the message's conversation id, hr: 0x%x", static_cast<unsigned>(hr));
    }
}

void WriteDocument(KorvexMailItem &item, Rpc::SaveDocumentResponse &document)
{
    // A version of 0 or a null name means the answer gave none, and the item's present value is
    // kept.
    if (document.DocVersion() != 0) {
        item.DocVersion(document.DocVersion());
    }
    if (document.DocName()) {
        item.DocName(document.DocName());
    }
}

}  // namespace

void GetIdsFromBatchRsp(IXMLDOMDocument2 *document, long &oldId, long &newId)
{
    // Both outputs are zeroed before anything can fail, so 0 reliably means "no id" to the caller
    // on each early return.
    oldId = 0;
    newId = 0;
    if (!document || FAILED(Rpc::Dom::SetSelection(document))) {
        return;
    }
    std::wstring oldText, newText;
    // Request 0 of the batch is the action on the old message and request 1 adds its replacement,
    // so the two ids are told apart by requestId and not by their position in the answer.
    bool haveOld = SelectText(
        document, L"/soap:Envelope/soap:Body/l:BatchResponse/mail:MsgActionResponse[@requestId='0']/mail:action/@id",
        oldText);
    bool haveNew = SelectText(
        document, L"/soap:Envelope/soap:Body/l:BatchResponse/mail:AddMsgResponse[@requestId='1']/mail:m/@id", newText);
    // One id without the other gives neither. The old message is therefore not taken out of the id
    // map when the answer names no replacement.
    if (!haveOld || !haveNew) {
        return;
    }
    oldId = IdNumber(oldText);
    newId = IdNumber(newText);
}

// Takes the new id from the response class that fits m_type, stamps it on the object and then
// enters the object in the id map under it.
void CreateItemChangeRecord::HandleResponse(Rpc::Response *response)
{
    const wchar_t *function = L"Korvex::Sync::CreateItemChangeRecord::HandleResponse";
    if (IsFault(response)) {
        return;
    }
    // Stays -1 when the type has no case below or the answer is of another class than the type
    // calls for; the id check further down then ends the call with a warning.
    long id = -1;
    Rpc::SaveDocumentResponse *document = nullptr;
    switch (m_type) {
    case Mail::Item_Folder:
        if (auto *r = dynamic_cast<Rpc::CreateFolderResponse *>(response)) {
            id = r->FolderId();
        }
        break;
    case Mail::Item_Message:
        if (auto *r = dynamic_cast<Rpc::AddMsgResponse *>(response)) {
            id = r->Id();
        }
        break;
    case Mail::Item_Contact:
        if (auto *r = dynamic_cast<Rpc::CreateContactResponse *>(response)) {
            id = r->Id();
        }
        break;
    case Mail::Item_Tag:
        if (auto *r = dynamic_cast<Rpc::CreateTagResponse *>(response)) {
            id = r->Id();
        }
        break;
    case Mail::Item_Appointment:
    case Mail::Item_Task:
        if (auto *r = dynamic_cast<Rpc::SetAppointmentResponse *>(response)) {
            id = r->ApptDefaultId();
        }
        break;
    case Mail::Item_StickyNote:
        // document is kept beyond the switch because a note also takes its version and name from
        // the answer. For the other types it remains null.
        if ((document = dynamic_cast<Rpc::SaveDocumentResponse *>(response)) != nullptr) {
            id = document->DocId();
        }
        break;
    default:
        break;
    }
    Held<Store::IStoreContext> context;
    if (!m_pStore || !Store::g_StoreContextManager.GetContextForStore(m_pStore, context.Put(), 0) || !context.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to find context for store. Cannot handle rqst");
        return;
    }
    // An answer without an id gives nothing to record.
    if (id <= 0) {
        ChangeLog::Warning(kSource, function, __LINE__)(L"the answer carries no id for the created object");
        return;
    }
    KorvexMailItem item(&m_objectEid, m_pStore);
    // The object may have been deleted locally while the request was under way; there is then
    // nothing to stamp and no map entry is made.
    if (!item.Exists()) {
        return;
    }
    item.StampKorvexId(id);
    if (const wchar_t *token = response->GetChangeToken()) {
        item.ReplicationId(const_cast<wchar_t *>(token));
    }
    if (document) {
        WriteDocument(item, *document);
    }
    // Comes after the stamping, so the object already carries the id when the map starts to lead
    // to it.
    if (Mapi::IdMapper *mapper = context.p->GetIdMapper()) {
        mapper->Put(id, item.MapiMsg(), 1);
    }
}

// Writes the change token for each edited object, then handles two special cases: an edited
// message that is no draft, which the server replaces by a new one with a new id, and a note,
// which gets a new version and name.
void EditItemChangeRecord::HandleResponse(Rpc::Response *response)
{
    const wchar_t *function = L"Korvex::Sync::EditItemChangeRecord::HandleResponse";
    if (IsFault(response)) {
        return;
    }
    Held<Store::IStoreContext> context;
    if (!m_pStore || !Store::g_StoreContextManager.GetContextForStore(m_pStore, context.Put(), 0) || !context.p) {
        ChangeLog::Error(kSource, function, __LINE__)(L"Failed to get context for store");
        return;
    }
    KorvexMailItem item(&m_objectEid, m_pStore);
    if (!item.Exists()) {
        return;
    }
    if (const wchar_t *token = response->GetChangeToken()) {
        item.ReplicationId(const_cast<wchar_t *>(token));
    }
    // The conditions pick the edit that was pushed as a batch. Other edits keep their server id,
    // so the map needs no change for them.
    if (m_nonDraft && m_contentEdit && m_type == Mail::Item_Message) {
        long oldId = 0, newId = 0;
        Rpc::BatchResponse batch(response->GetDocument());
        GetIdsFromBatchRsp(batch.GetResponseXML(), oldId, newId);
        Mapi::IdMapper *mapper = context.p->GetIdMapper();
        // The old entry goes before the new one is put in. With old id 257 and new id 300, the map
        // drops 257, the item takes 300 and the map gains 300.
        if (oldId && mapper) {
            ChangeLog::Comment()(L"HandleResponse: Removing old non-draft message %d from idmapper",
                                 static_cast<int>(oldId));
            mapper->Remove(oldId);
        }
        if (newId) {
            ChangeLog::Comment()(L"HandleResponse: Adding edited non-draft message %d to idmapper",
                                 static_cast<int>(newId));
            // The item takes the new id even when there is no mapper.
            item.KorvexId(newId);
            if (mapper) {
                mapper->Put(newId, item.MapiMsg(), 1);
            }
            // The new message's conversation, not the old one's: with the old id a later server
            // change would look like a change of conversation and lose its conflict.
            std::wstring cid;
            SelectText(batch.GetResponseXML(),
                       L"/soap:Envelope/soap:Body/l:BatchResponse/mail:AddMsgResponse[@requestId='1']/mail:m/@cid", cid);
            WriteConversation(item.MapiMsg(), m_pStore, cid);
        }
    }
    if (m_type == Mail::Item_StickyNote) {
        auto *document = dynamic_cast<Rpc::SaveDocumentResponse *>(response);
        std::wstring id;
        // The document id is selected only as proof that the answer holds a saved document; its
        // value is not used. Without it the note keeps its version and name.
        if (document && response->GetDocument() &&
            SelectText(response->GetDocument(), L"/soap:Envelope/soap:Body/mail:SaveDocumentResponse/mail:doc/@id",
                       id)) {
            WriteDocument(item, *document);
        }
    }
}

// A move changes neither the server id nor the id map, so the store's context is not looked up and
// only the replication id is renewed.
void MoveItemChangeRecord::HandleResponse(Rpc::Response *response)
{
    if (IsFault(response)) {
        return;
    }
    KorvexMailItem item(&m_objectEid, m_pStore);
    if (item.Exists()) {
        if (const wchar_t *token = response->GetChangeToken()) {
            item.ReplicationId(const_cast<wchar_t *>(token));
        }
    }
}

}  // namespace Korvex::Sync
