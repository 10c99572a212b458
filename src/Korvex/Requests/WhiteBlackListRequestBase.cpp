#include "Requests/WhiteBlackListRequestBase.h"

#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

WhiteBlackListRequestBase::WhiteBlackListRequestBase() = default;

WhiteBlackListRequestBase::WhiteBlackListRequestBase(const wchar_t *callName) : Request(callName, 0)
{
    Util::ScopedInterface<IXMLDOMElement> call;
    if (SUCCEEDED(NewCallElement(callName, SoapNames::kAccountNs, call.Out()))) {
        AppendToSoapBody(call.Get());
    }
}

IXMLDOMElement *WhiteBlackListRequestBase::FindCallElement(const wchar_t *callName) const
{
    BSTR name = SysAllocString(callName);
    Util::ScopedInterface<IXMLDOMNodeList> found;
    const HRESULT hr = name ? GetDocument()->getElementsByTagName(name, found.Out()) : E_OUTOFMEMORY;
    SysFreeString(name);
    Util::ScopedInterface<IXMLDOMNode> node;
    if (FAILED(hr) || !found || found->get_item(0, node.Out()) != S_OK || !node) {
        return nullptr;
    }
    IXMLDOMElement *element = nullptr;
    node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void **>(&element));
    return element;
}

}  // namespace Korvex::Rpc
