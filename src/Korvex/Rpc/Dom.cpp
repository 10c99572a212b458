#include "Rpc/Dom.h"

#include <comdef.h>

#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {

// CLSID_DOMDocument: MSXML 3's version-independent DOM document class.
const CLSID kDomDocumentClass = {0x2933bf90, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
const IID kDomDocument2Iid = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
const IID kDomElementIid = {0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

}  // namespace

HRESULT Dom::CreateDocument(IXMLDOMDocument2 **document)
{
    *document = nullptr;
    HRESULT hr = CoCreateInstance(kDomDocumentClass, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2Iid,
                                  reinterpret_cast<void **>(document));
    if (hr == CO_E_NOTINITIALIZED && SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        // A thread of the host's that never joined COM (the one that tells of the offline state
        // may sign in): it joins the multithreaded apartment for the rest of its life.
        hr = CoCreateInstance(kDomDocumentClass, nullptr, CLSCTX_INPROC_SERVER, kDomDocument2Iid,
                              reinterpret_cast<void **>(document));
    }
    return hr;
}

HRESULT Dom::SetSelection(IXMLDOMDocument2 *document)
{
    HRESULT hr = document->setProperty(_bstr_t(L"SelectionLanguage"), _variant_t(L"XPath"));
    if (SUCCEEDED(hr)) {
        hr = document->setProperty(_bstr_t(L"SelectionNamespaces"), _variant_t(SoapNames::kSelectionNamespaces));
    }
    return hr;
}

HRESULT Dom::SelectSingle(IXMLDOMNode *root, const wchar_t *query, IXMLDOMNode **node)
{
    *node = nullptr;
    HRESULT hr = root->selectSingleNode(_bstr_t(query), node);
    if (hr == S_OK && !*node) {
        hr = S_FALSE;
    }
    return hr;
}

HRESULT Dom::CreateElement(IXMLDOMDocument *document, const wchar_t *name, IXMLDOMElement **element)
{
    *element = nullptr;
    return document->createElement(_bstr_t(name), element);
}

HRESULT Dom::CreateElementNS(IXMLDOMDocument *document, const wchar_t *name, const wchar_t *ns, IXMLDOMNode **node)
{
    *node = nullptr;
    _variant_t type(static_cast<long>(NODE_ELEMENT));
    return document->createNode(type, _bstr_t(name), _bstr_t(ns), node);
}

HRESULT Dom::AsElement(IXMLDOMNode *node, IXMLDOMElement **element)
{
    *element = nullptr;
    return node->QueryInterface(kDomElementIid, reinterpret_cast<void **>(element));
}

HRESULT Dom::SetAttribute(IXMLDOMElement *element, const wchar_t *name, const wchar_t *value)
{
    return element->setAttribute(_bstr_t(name), _variant_t(value ? value : L""));
}

HRESULT Dom::SetText(IXMLDOMNode *node, const wchar_t *text)
{
    return node->put_text(_bstr_t(text ? text : L""));
}

HRESULT Dom::AppendChild(IXMLDOMNode *parent, IXMLDOMNode *child)
{
    ScopedInterface<IXMLDOMNode> appended;
    return parent->appendChild(child, &appended.m_pHeld);
}

IXMLDOMElement *Dom::NewTextElement(IXMLDOMDocument *document, const wchar_t *name, const wchar_t *text,
                                    const wchar_t *attribute, const wchar_t *value)
{
    ScopedInterface<IXMLDOMElement> element;
    if (FAILED(CreateElement(document, name, &element.m_pHeld)) || !element ||
        (attribute && FAILED(SetAttribute(element.Get(), attribute, value))) || FAILED(SetText(element.Get(), text))) {
        return nullptr;
    }
    IXMLDOMElement *made = element.m_pHeld;
    element.m_pHeld = nullptr;
    return made;
}

HRESULT Dom::AppendOwned(IXMLDOMNode *parent, IXMLDOMElement *child)
{
    if (!child) {
        return E_POINTER;
    }
    ScopedInterface<IXMLDOMElement> held(child);
    return AppendChild(parent, child);
}

std::wstring Dom::Xml(IXMLDOMNode *node)
{
    BSTR xml = nullptr;
    if (!node || FAILED(node->get_xml(&xml)) || !xml) {
        return std::wstring();
    }
    std::wstring text(xml, SysStringLen(xml));
    SysFreeString(xml);
    return text;
}

}  // namespace Korvex::Rpc
