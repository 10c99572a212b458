#include "Requests/AnswerNodes.h"

#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

std::wstring TakeBstr(BSTR text)
{
    std::wstring value(text ? text : L"", text ? SysStringLen(text) : 0);
    SysFreeString(text);
    return value;
}

}  // namespace

bool AnswerNodes::Select(IXMLDOMNode *root, const std::wstring &query, IXMLDOMNodeList **nodes)
{
    *nodes = nullptr;
    if (!root) {
        return false;
    }
    BSTR text = SysAllocString(query.c_str());
    if (!text) {
        return false;
    }
    const HRESULT hr = root->selectNodes(text, nodes);
    SysFreeString(text);
    return hr == S_OK && *nodes;
}

bool AnswerNodes::Next(IXMLDOMNodeList *nodes, IXMLDOMNode **node, bool &failed)
{
    *node = nullptr;
    const HRESULT hr = nodes->nextNode(node);
    failed = FAILED(hr);
    return hr == S_OK && *node;
}

bool AnswerNodes::Text(IXMLDOMNode *node, std::wstring &text)
{
    BSTR value = nullptr;
    if (!node || FAILED(node->get_text(&value))) {
        return false;
    }
    text = TakeBstr(value);
    return true;
}

bool AnswerNodes::Attribute(IXMLDOMNode *node, const wchar_t *name, std::wstring &value, bool &present)
{
    present = false;
    Util::ScopedInterface<IXMLDOMElement> element;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void **>(element.Out()))) ||
        !element) {
        return false;
    }
    BSTR attribute = SysAllocString(name);
    VARIANT held;
    VariantInit(&held);
    const HRESULT hr = attribute ? element->getAttribute(attribute, &held) : E_OUTOFMEMORY;
    SysFreeString(attribute);
    if (FAILED(hr)) {
        return false;
    }
    if (hr == S_OK && held.vt == VT_BSTR) {
        present = true;
        value.assign(held.bstrVal ? held.bstrVal : L"", held.bstrVal ? SysStringLen(held.bstrVal) : 0);
    }
    VariantClear(&held);
    return true;
}

}  // namespace Korvex::Rpc
