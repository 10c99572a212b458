#include "Requests/ChangePasswordRequest.h"

#include "Requests/AuthRequest.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

ChangePasswordRequest::ChangePasswordRequest(const wchar_t *account, const wchar_t *oldPassword,
                                             const wchar_t *newPassword)
    : Request(L"ChangePasswordRequest", 0)
{
    IXMLDOMDocument2 *document = GetDocument();
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"ChangePasswordRequest", SoapNames::kAccountNs, &call.m_pHeld))) {
        return;
    }
    Dom::AppendOwned(call.Get(), AuthRequest::MakeAccountNode(document, account));
    Dom::AppendOwned(call.Get(), MakeOldPasswordNode(document, oldPassword));
    Dom::AppendOwned(call.Get(), AuthRequest::MakePasswordNode(document, newPassword));
    AppendToSoapBody(call.Get());
}

IXMLDOMElement *ChangePasswordRequest::MakeOldPasswordNode(IXMLDOMDocument *document, const wchar_t *oldPassword)
{
    return Dom::NewTextElement(document, L"oldPassword", oldPassword);
}

}  // namespace Korvex::Rpc
