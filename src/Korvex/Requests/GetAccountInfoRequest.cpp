#include "Requests/GetAccountInfoRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetAccountInfoRequest::GetAccountInfoRequest(const wchar_t *account, int byName)
    : Request(L"GetAccountInfoRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(L"GetAccountInfoRequest", SoapNames::kAccountNs, &call.m_pHeld))) {
        Dom::AppendOwned(call.Get(), MakeAccountNode(GetDocument(), account, byName));
        AppendToSoapBody(call.Get());
    }
}

IXMLDOMElement *GetAccountInfoRequest::MakeAccountNode(IXMLDOMDocument *document, const wchar_t *account,
                                                       int byName)
{
    return Dom::NewTextElement(document, L"account", account, L"by", byName ? L"name" : L"id");
}

}  // namespace Korvex::Rpc
