#include "Requests/AdminAuthRequest.h"

#include "Requests/AuthRequest.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

AdminAuthRequest::AdminAuthRequest(const wchar_t *name, const wchar_t *password, const wchar_t *virtualHost)
    : Request(L"AuthRequest", 0)
{
    IXMLDOMDocument2 *document = GetDocument();
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"AuthRequest", SoapNames::kAdminNs, &call.m_pHeld))) {
        return;
    }
    Dom::AppendOwned(call.Get(), MakeAccountNode(document, name));
    Dom::AppendOwned(call.Get(), AuthRequest::MakePasswordNode(document, password));
    Dom::AppendOwned(call.Get(), AuthRequest::MakeVirtualHostNode(document, virtualHost));
    AppendToSoapBody(call.Get());
}

IXMLDOMElement *AdminAuthRequest::MakeAccountNode(IXMLDOMDocument *document, const wchar_t *name)
{
    return Dom::NewTextElement(document, L"name", name);
}

}  // namespace Korvex::Rpc
