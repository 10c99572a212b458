#include "Requests/GetMailboxMetadataRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetMailboxMetadataRequest::GetMailboxMetadataRequest(const wchar_t *section)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"GetMailboxMetadataRequest", SoapNames::kMailNs, call.Out()))) {
        return;
    }
    Dom::AppendOwned(call.Get(), Dom::NewTextElement(GetDocument(), L"meta", nullptr, L"section", section));
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
