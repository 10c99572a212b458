#include "Requests/GetShareInfoRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetShareInfoRequest::GetShareInfoRequest(const wchar_t *owner) : Request(L"GetShareInfoRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"GetShareInfoRequest", SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    if (owner) {
        Dom::AppendOwned(call.Get(), Dom::NewTextElement(GetDocument(), L"owner", owner, L"by", L"name"));
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
