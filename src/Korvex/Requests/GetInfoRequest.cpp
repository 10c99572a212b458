#include "Requests/GetInfoRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetInfoRequest::GetInfoRequest(const wchar_t *sections) : Request(L"GetInfoRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"GetInfoRequest", SoapNames::kAccountNs, &call.m_pHeld))) {
        return;
    }
    if (sections) {
        Dom::SetAttribute(call.Get(), L"sections", sections);
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
