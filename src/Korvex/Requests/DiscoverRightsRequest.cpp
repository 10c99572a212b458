#include "Requests/DiscoverRightsRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

DiscoverRightsRequest::DiscoverRightsRequest(const wchar_t *const *rights, unsigned count)
    : Request(L"DiscoverRightsRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"DiscoverRightsRequest", SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    for (unsigned i = 0; rights && i < count; ++i) {
        Dom::AppendOwned(call.Get(), Dom::NewTextElement(GetDocument(), L"right", rights[i]));
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
