#include "Requests/GetFilterRulesRequest.h"

#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetFilterRulesRequest::GetFilterRulesRequest() : Request(L"GetFilterRulesRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(L"GetFilterRulesRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        AppendToSoapBody(call.Get());
    }
}

}  // namespace Korvex::Rpc
