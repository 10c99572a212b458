#include "Requests/ModifyContactRequest.h"

#include "Convert/ContactAttributes.h"
#include "Convert/ContactGroupMembers.h"
#include "KorvexTrace.h"
#include "Requests/ContactElements.h"
#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\ModifyContactRequest.cpp";

}  // namespace

const wchar_t *const ModifyContactRequest::A_userCertificate = L"userCertificate";
const wchar_t *const ModifyContactRequest::A_userSMIMECertificate = L"userSMIMECertificate";

ModifyContactRequest::ModifyContactRequest(int replace, int force, long contactId,
                                           const Mail::ContactAttributes &attributes,
                                           const Mail::ContactGroupMembers &members, const AttachmentDetails *photo,
                                           const Mail::TagNameList &names)
    : Request(L"ModifyContactRequest", 0)
{
    const wchar_t *const function = L"Korvex::Rpc::ModifyContactRequest::ModifyContactRequest";
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"ModifyContactRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    if (replace) {
        Dom::SetAttribute(call.Get(), L"replace", L"1");
    }
    if (force) {
        Dom::SetAttribute(call.Get(), L"force", L"1");
    }
    IXMLDOMDocument2 *document = GetDocument();
    Util::ScopedInterface<IXMLDOMElement> cn;
    if (SUCCEEDED(Dom::CreateElement(document, L"cn", &cn.m_pHeld))) {
        Dom::SetAttribute(cn.Get(), L"id", RequestTexts::Decimal(contactId).c_str());
        const RequestTexts::Capabilities caps = RequestTexts::SessionCapabilities();
        if (caps.tagNames) {
            Dom::SetAttribute(cn.Get(), L"tn", RequestTexts::JoinNames(&names).c_str());
        }
        // Each certificate list is cleared once, before its first value or at the end.
        const wchar_t *const certificates[] = {A_userCertificate, A_userSMIMECertificate};
        bool cleared[2] = {false, false};
        for (const auto &[name, value] : attributes) {
            int certificate = -1;
            for (int i = 0; i < 2; ++i) {
                if (name == certificates[i]) {
                    certificate = i;
                }
            }
            if (!replace && certificate >= 0 && !cleared[certificate]) {
                ContactElements::AppendAttribute(document, cn.Get(), name.c_str(), nullptr);
                cleared[certificate] = true;
            }
            ContactElements::AppendAttribute(document, cn.Get(), name.c_str(), value.c_str(),
                                             !replace && certificate >= 0 ? L"+" : nullptr);
        }
        for (int i = 0; i < 2 && !replace; ++i) {
            if (!cleared[i]) {
                ContactElements::AppendAttribute(document, cn.Get(), certificates[i], nullptr);
            }
        }
        if (!caps.kxs8) {
            KVX_RPC_ERROR(function)(L"Suppressing saving <m> nodes due to KXS version");
        } else if (replace) {
            KVX_RPC_ERROR(function)(L"Replace mode. <m> nodes not persisted");
        } else if (members.size() != 0) {
            ContactElements::AppendMember(document, cn.Get(), L"reset", 0, nullptr);
            for (const Mail::ContactGroupMembers::Member &member : members) {
                ContactElements::AppendMember(document, cn.Get(), L"+", member.type, member.value.c_str());
            }
        }
        ContactElements::AppendPhoto(document, cn.Get(), photo);
        Dom::AppendChild(call.Get(), cn.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
