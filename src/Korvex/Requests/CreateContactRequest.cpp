#include "Requests/CreateContactRequest.h"

#include "Convert/ContactAttributes.h"
#include "Convert/ContactGroupMembers.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Requests/ContactElements.h"
#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\CreateContactRequest.cpp";

}  // namespace

CreateContactRequest::CreateContactRequest(long folderId, const Mail::ContactAttributes &attributes,
                                           const Mail::ContactGroupMembers &members, const AttachmentDetails *photo,
                                           const Mail::TagIdList &ids, const Mail::TagNameList &names, int noTagIds)
    : Request(L"CreateContactRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"CreateContactRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    IXMLDOMDocument2 *document = GetDocument();
    Util::ScopedInterface<IXMLDOMElement> cn;
    if (SUCCEEDED(Dom::CreateElement(document, L"cn", &cn.m_pHeld))) {
        Dom::SetAttribute(cn.Get(), L"l", RequestTexts::Decimal(folderId).c_str());
        const RequestTexts::Capabilities caps = RequestTexts::SessionCapabilities();
        RequestTexts::SetTags(cn.Get(), caps, RequestTexts::JoinNames(&names), RequestTexts::JoinIds(&ids),
                              !noTagIds || Mapi::IsBESKVX());
        for (const auto &[name, value] : attributes) {
            ContactElements::AppendAttribute(document, cn.Get(), name.c_str(), value.c_str());
        }
        if (caps.kxs8) {
            for (const Mail::ContactGroupMembers::Member &member : members) {
                ContactElements::AppendMember(document, cn.Get(), nullptr, member.type, member.value.c_str());
            }
        } else {
            KVX_RPC_ERROR(L"Korvex::Rpc::CreateContactRequest::CreateContactRequest")(
                L"Suppressing saving <m> nodes due to KXS version");
        }
        ContactElements::AppendPhoto(document, cn.Get(), photo);
        Dom::AppendChild(call.Get(), cn.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
