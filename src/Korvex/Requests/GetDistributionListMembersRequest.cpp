#include "Requests/GetDistributionListMembersRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetDistributionListMembersRequest::GetDistributionListMembersRequest(const wchar_t *list, unsigned long limit,
                                                                     unsigned long offset)
    : Request(L"GetDistributionListMembersRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"GetDistributionListMembersRequest", SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    Dom::SetAttribute(call.Get(), L"limit", RequestTexts::Decimal(limit).c_str());
    Dom::SetAttribute(call.Get(), L"offset", RequestTexts::Decimal(offset).c_str());
    Dom::AppendOwned(call.Get(), Dom::NewTextElement(GetDocument(), L"dl", list));
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
