#include "Requests/DocumentNames.h"

#include <comdef.h>

#include "Rpc/Dom.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc::DocumentNames {

bool Element(IXMLDOMDocument2 *document, const wchar_t *query, IXMLDOMElement **element)
{
    *element = nullptr;
    Util::ScopedInterface<IXMLDOMNode> node;
    if (!document || Dom::SelectSingle(document, query, &node.m_pHeld) != S_OK || !node) {
        return false;
    }
    DOMNodeType type = NODE_INVALID;
    if (FAILED(node->get_nodeType(&type)) || type != NODE_ELEMENT) {
        return false;
    }
    return SUCCEEDED(Dom::AsElement(node.Get(), element)) && *element;
}

bool Read(IXMLDOMElement *element, const wchar_t *name, std::wstring &value)
{
    _variant_t text;
    if (element->getAttribute(_bstr_t(name), &text) != S_OK || text.vt != VT_BSTR) {
        return false;
    }
    value.assign(text.bstrVal ? text.bstrVal : L"", text.bstrVal ? SysStringLen(text.bstrVal) : 0);
    return true;
}

int Write(IXMLDOMElement *element, const std::wstring &name)
{
    return Dom::SetAttribute(element, L"name", name.c_str()) == S_OK;
}

}  // namespace Korvex::Rpc::DocumentNames
