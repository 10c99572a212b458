#include "Requests/GetServerRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetServerRequest::GetServerRequest(_bstr_t hostName) : Request(L"GetServerRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(L"GetServerRequest", SoapNames::kAdminNs, &call.m_pHeld))) {
        Dom::AppendOwned(call.Get(),
                         Dom::NewTextElement(GetDocument(), L"server", hostName, L"by", L"serviceHostname"));
        AppendToSoapBody(call.Get());
    }
}

}  // namespace Korvex::Rpc
