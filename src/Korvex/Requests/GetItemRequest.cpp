#include "Requests/GetItemRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetItemRequest::GetItemRequest(long itemId) : Request(L"GetItemRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"GetItemRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> item;
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"item", &item.m_pHeld))) {
        Dom::SetAttribute(item.Get(), L"id", RequestTexts::Decimal(itemId).c_str());
        Dom::AppendChild(call.Get(), item.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
