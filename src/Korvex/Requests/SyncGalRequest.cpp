#include "Requests/SyncGalRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

SyncGalRequest::SyncGalRequest(const wchar_t *token) : Request(L"SyncGalRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"SyncGalRequest", SoapNames::kAccountNs, &call.m_pHeld))) {
        return;
    }
    if (token && *token) {
        Dom::SetAttribute(call.Get(), L"token", token);
    }
    Dom::SetAttribute(call.Get(), L"idOnly", L"true");
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
