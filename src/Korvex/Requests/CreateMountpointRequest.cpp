#include "Requests/CreateMountpointRequest.h"

#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

CreateMountpointRequest::CreateMountpointRequest(const wchar_t *name, const wchar_t *owner, const wchar_t *remoteId,
                                                 const wchar_t *view)
    : Request(L"CreateMountpointRequest", 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"CreateMountpointRequest", SoapNames::kMailNs, call.Out()))) {
        return;
    }
    Util::ScopedInterface<IXMLDOMElement> link;
    if (SUCCEEDED(Dom::CreateElement(GetDocument(), L"link", link.Out()))) {
        Dom::SetAttribute(link.Get(), L"l", L"1");  // the mailbox's top folder receives every mountpoint
        Dom::SetAttribute(link.Get(), L"name", name);
        Dom::SetAttribute(link.Get(), L"owner", owner);
        Dom::SetAttribute(link.Get(), L"rid", remoteId);
        Dom::SetAttribute(link.Get(), L"view", view);
        Dom::SetAttribute(link.Get(), L"color", L"0");
        Dom::AppendChild(call.Get(), link.Get());
    }
    AppendToSoapBody(call.Get());
}

}  // namespace Korvex::Rpc
