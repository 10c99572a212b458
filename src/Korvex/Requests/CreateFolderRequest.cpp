#include "Requests/CreateFolderRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

const wchar_t *CreateFolderRequest::ViewFor(Mail::MailItemType kind)
{
    switch (kind) {
    case Mail::Item_Contact:
        return L"contact";
    case Mail::Item_Appointment:
        return L"appointment";
    case Mail::Item_Task:
        return L"task";
    case Mail::Item_StickyNote:
        return L"document";
    default:
        return nullptr;
    }
}

CreateFolderRequest::CreateFolderRequest(const wchar_t *name, long parentId, Mail::MailItemType kind,
                                         const ACL *acl, int fie, int hashFlag)
    : Request(L"CreateFolderRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"CreateFolderRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> folder;
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"folder", &folder.m_pHeld))) {
        Dom::SetAttribute(folder.Get(), L"name", name);
        Dom::SetAttribute(folder.Get(), L"l", RequestTexts::Decimal(parentId).c_str());
        // Document folders are known to servers of version 8 and later only.
        const wchar_t *view = ViewFor(kind);
        if (view && (kind != Mail::Item_StickyNote || RequestTexts::SessionCapabilities().kxs8)) {
            Dom::SetAttribute(folder.Get(), L"view", view);
        }
        if (fie) {
            Dom::SetAttribute(folder.Get(), L"fie", L"1");
        }
        if (hashFlag) {
            Dom::SetAttribute(folder.Get(), L"f", L"#");
        }
        if (acl && !acl->empty()) {
            Util::ScopedInterface<IXMLDOMElement> grants;
            if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"acl", &grants.m_pHeld)) &&
                SetFolderAcl(grants.Get(), acl)) {
                Dom::AppendChild(folder.Get(), grants.Get());
            }
        }
        Dom::AppendChild(call.Get(), folder.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
