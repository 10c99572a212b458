#include "Requests/ModifyFilterRulesRequest.h"

#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

ModifyFilterRulesRequest::ModifyFilterRulesRequest() : Request(L"ModifyFilterRulesRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(L"ModifyFilterRulesRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        AppendToSoapBody(call.Get());
    }
}

}  // namespace Korvex::Rpc
