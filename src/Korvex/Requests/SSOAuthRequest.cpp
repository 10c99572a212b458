/*
 * Builds an AuthRequest call whose one child is the authToken element from MakeTokenNode. That
 * method is static, so the same node can also be made for another document.
 */
#include "Requests/SSOAuthRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

SSOAuthRequest::SSOAuthRequest(const wchar_t *token) : Request(L"AuthRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(L"AuthRequest", SoapNames::kAccountNs, &call.m_pHeld))) {
        Dom::AppendOwned(call.Get(), MakeTokenNode(GetDocument(), token));
        AppendToSoapBody(call.Get());
    }
}

IXMLDOMElement *SSOAuthRequest::MakeTokenNode(IXMLDOMDocument *document, const wchar_t *token)
{
    return Dom::NewTextElement(document, L"authToken", token);
}

}  // namespace Korvex::Rpc
