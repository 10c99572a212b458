#include "Requests/ActionRequest.h"

#include <cstring>

#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Requests/DocumentNames.h"
#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\ActionRequest.cpp";

const wchar_t *const kOps[] = {L"delete", L"read", L"!read", L"flag", L"!flag",
                               L"move",   L"tag",  L"!tag",  L"update", L"rename"};

BOOL FixActionDocumentName(Request &request)
{
    auto *action = dynamic_cast<ActionRequest *>(&request);
    return action && action->FixUpDocumentName();
}

// The connection renames a document the server already holds through this request class.
const bool g_registered = (KorvexConnection::SetActionDocumentNameFixer(FixActionDocumentName), true);

wchar_t *Copy(const wchar_t *text)
{
    if (!text) {
        return nullptr;
    }
    const size_t length = wcslen(text) + 1;
    auto *copy = new wchar_t[length];
    wmemcpy(copy, text, length);
    return copy;
}

}  // namespace

const wchar_t *ActionRequest::OpText(int op)
{
    return op >= 0 && op < static_cast<int>(std::size(kOps)) ? kOps[op] : L"";
}

const wchar_t *ActionRequest::CallFor(Mail::MailItemType kind)
{
    switch (kind) {
    case Mail::Item_Folder:
        return L"FolderActionRequest";
    case Mail::Item_Message:
        return L"MsgActionRequest";
    case Mail::Item_Contact:
        return L"ContactActionRequest";
    case Mail::Item_Tag:
    case Mail::Item_Appointment:
    case Mail::Item_Task:
    case Mail::Item_StickyNote:
        return L"ItemActionRequest";
    default:
        return nullptr;
    }
}

ActionRequest::Parts ActionRequest::TagParts(const Mail::TagIdList *ids, const Mail::TagNameList *names,
                                             int noTagIds)
{
    Parts parts;
    if (ids && (!noTagIds || Mapi::IsBESKVX())) {
        parts.tagIds = RequestTexts::JoinIds(ids);
    }
    if (names) {
        parts.tagNames = RequestTexts::JoinNames(names);
    }
    return parts;
}

ActionRequest::ActionRequest(Mail::MailItemType kind, long id, OP op)
{
    Create(kind, op, id, Parts());
}

ActionRequest::ActionRequest(Mail::MailItemType kind, long id, OP op, long folderId, const wchar_t *name)
    : m_pszKeptName(Copy(name))
{
    Parts parts;
    parts.folder = RequestTexts::Decimal(folderId);
    Create(kind, op, id, parts);
}

ActionRequest::ActionRequest(Mail::MailItemType kind, long id, OP op, const Mail::TagIdList *ids,
                             const Mail::TagNameList *names, int noTagIds)
{
    Create(kind, op, id, TagParts(ids, names, noTagIds));
}

ActionRequest::ActionRequest(Mail::MailItemType kind, long id, OP op, const wchar_t *name)
{
    Parts parts;
    if (name) {
        parts.name = name;
    }
    Create(kind, op, id, parts);
}

ActionRequest::ActionRequest(Mail::MailItemType kind, long id, OP op, const wchar_t *name, unsigned long color)
{
    Parts parts;
    if (name) {
        parts.name = name;
    }
    parts.color = color;
    Create(kind, op, id, parts);
}

ActionRequest::ActionRequest(Mail::MailItemType kind, long id, OP op, const Mail::TagIdList *ids,
                             const Mail::TagNameList *names, Mail::MessageFlags flags, int noTagIds)
{
    Parts parts = TagParts(ids, names, noTagIds);
    parts.flags = flags.AsString();
    Create(kind, op, id, parts);
}

ActionRequest::ActionRequest(Mail::MailItemType kind, long id, OP op, long folderId, const wchar_t *name,
                             const wchar_t *flags, const ACL *acl, int documentView)
{
    Parts parts;
    parts.folder = RequestTexts::Decimal(folderId);
    if (name) {
        parts.name = name;
    }
    if (flags) {
        parts.flags = flags;
    }
    parts.acl = acl;
    parts.documentView = documentView;
    Create(kind, op, id, parts);
}

ActionRequest::ActionRequest(const ActionRequest &other) : Request(other), m_pszKeptName(Copy(other.m_pszKeptName))
{
}

ActionRequest &ActionRequest::operator=(const ActionRequest &other)
{
    if (this != &other) {
        Request::operator=(other);
        delete[] m_pszKeptName;
        m_pszKeptName = Copy(other.m_pszKeptName);
    }
    return *this;
}

ActionRequest::~ActionRequest()
{
    delete[] m_pszKeptName;
}

void ActionRequest::Create(Mail::MailItemType kind, int op, long id, const Parts &parts)
{
    const wchar_t *const function = L"Korvex::Rpc::ActionRequest::Create";
    (void)g_registered;
    const wchar_t *callName = CallFor(kind);
    if (!callName) {
        KVX_RPC_WARNING(function)(L"Received unsupported mail item type 0x%x", static_cast<unsigned>(kind));
        return;
    }
    InitCallName(callName);
    ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(callName, SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    ScopedInterface<IXMLDOMElement> action;
    HRESULT hr = Dom::CreateElement(GetDocument(), L"action", &action.m_pHeld);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"createElement(%s) hr(%x)", L"action", static_cast<unsigned>(hr));
        return;
    }
    Dom::SetAttribute(action.Get(), L"id", RequestTexts::Decimal(id).c_str());
    Dom::SetAttribute(action.Get(), L"op", OpText(op));
    const RequestTexts::Capabilities caps = RequestTexts::SessionCapabilities();
    if (caps.tagNames) {
        if (parts.tagNames) {
            Dom::SetAttribute(action.Get(), L"tn", parts.tagNames->c_str());
        }
    } else if (caps.tagIds && parts.tagIds) {
        Dom::SetAttribute(action.Get(), L"t", parts.tagIds->c_str());
    }
    if (parts.folder) {
        Dom::SetAttribute(action.Get(), L"l", parts.folder->c_str());
    }
    if (parts.name) {
        Dom::SetAttribute(action.Get(), L"name", parts.name->c_str());
    }
    if (parts.flags) {
        Dom::SetAttribute(action.Get(), L"f", parts.flags->c_str());
    }
    if (parts.acl) {
        ScopedInterface<IXMLDOMElement> acl;
        hr = Dom::CreateElement(GetDocument(), L"acl", &acl.m_pHeld);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(function)(L"createElement(%s) hr(%x)", L"acl", static_cast<unsigned>(hr));
        } else if (!SetFolderAcl(acl.Get(), parts.acl)) {
            KVX_RPC_ERROR(function)(L"SetFolderAcl() - failed");
        } else if (FAILED(hr = Dom::AppendChild(action.Get(), acl.Get()))) {
            KVX_RPC_ERROR(function)(L"appendChild(aclElement) hr(%x)", static_cast<unsigned>(hr));
        }
    }
    if (parts.documentView && id != 12 && caps.kxs8) {
        Dom::SetAttribute(action.Get(), L"view", L"document");
    }
    if (parts.color != RequestTexts::kNoColor) {
        Dom::SetAttribute(action.Get(), L"rgb", RequestTexts::Rgb(parts.color).c_str());
    }
    if (FAILED(hr = Dom::AppendChild(call.Get(), action.Get()))) {
        KVX_RPC_ERROR(function)(L"appendChild(actionElement) hr(%x)", static_cast<unsigned>(hr));
    }
    AppendToSoapBody(call.Get());
}

int ActionRequest::FixUpDocumentName()
{
    ScopedInterface<IXMLDOMElement> action;
    if (!DocumentNames::Element(GetDocument(), L"/soap:Envelope/soap:Body/ItemActionRequest/action",
                                &action.m_pHeld)) {
        return FALSE;
    }
    std::wstring op;
    if (!DocumentNames::Read(action.Get(), L"op", op) ||
        (CompareStringOrdinal(op.c_str(), -1, L"Move", -1, TRUE) != CSTR_EQUAL &&
         CompareStringOrdinal(op.c_str(), -1, L"Update", -1, TRUE) != CSTR_EQUAL)) {
        return FALSE;
    }
    Dom::SetAttribute(action.Get(), L"op", L"Update");
    std::wstring name;
    if (!DocumentNames::Read(action.Get(), L"name", name)) {
        if (!m_pszKeptName) {
            return FALSE;
        }
        name = m_pszKeptName;
    }
    KVX_RPC_WARNING(L"Korvex::Rpc::ActionRequest::FixUpDocumentName")(L"Added period to fix name conflict");
    return DocumentNames::Write(action.Get(), name + L".");
}

}  // namespace Korvex::Rpc
