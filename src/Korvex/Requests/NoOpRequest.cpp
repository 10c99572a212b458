#include "Requests/NoOpRequest.h"

#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

NoOpRequest::NoOpRequest() : Request(L"NoOpRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(L"NoOpRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        AppendToSoapBody(call.Get());
    }
}

}  // namespace Korvex::Rpc
