/*
 * Builds a SearchGalRequest call with the search text in a name child; if the call element cannot
 * be created, the body is left without a call.
 */
#include "Requests/SearchGalRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

SearchGalRequest::SearchGalRequest(const wchar_t *name) : Request(L"SearchGalRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"SearchGalRequest", SoapNames::kAccountNs, &call.m_pHeld))) {
        return;
    }
    Dom::AppendOwned(call.Get(), Dom::NewTextElement(GetDocument(), L"name", name));
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
