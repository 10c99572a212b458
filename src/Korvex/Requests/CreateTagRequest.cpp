#include "Requests/CreateTagRequest.h"

#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

CreateTagRequest::CreateTagRequest(const wchar_t *name, unsigned long color) : Request(L"CreateTagRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"CreateTagRequest", SoapNames::kMailNs, &call.m_pHeld))) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> tag;
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"tag", &tag.m_pHeld))) {
        Dom::SetAttribute(tag.Get(), L"name", name);
        if (color != RequestTexts::kNoColor) {
            Dom::SetAttribute(tag.Get(), L"rgb", RequestTexts::Rgb(color).c_str());
        }
        Dom::AppendChild(call.Get(), tag.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
