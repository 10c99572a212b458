// The few DOM steps that building envelopes and reading answers repeat. Every step returns the
// HRESULT of the DOM call it makes; a text that cannot be allocated throws _com_error
// (E_OUTOFMEMORY), as every BSTR built here does.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API Dom {
public:
    Dom() = delete;

    // An in-process instance of MSXML's version-independent DOMDocument class.
    static HRESULT CreateDocument(IXMLDOMDocument2 **document);
    // XPath as the selection language, with the protocol's prefixes.
    static HRESULT SetSelection(IXMLDOMDocument2 *document);

    // The first node the query selects: S_FALSE and null when there is none.
    static HRESULT SelectSingle(IXMLDOMNode *root, const wchar_t *query, IXMLDOMNode **node);

    // An element without a namespace of its own.
    static HRESULT CreateElement(IXMLDOMDocument *document, const wchar_t *name, IXMLDOMElement **element);
    // An element in the namespace (a node of type element).
    static HRESULT CreateElementNS(IXMLDOMDocument *document, const wchar_t *name, const wchar_t *ns,
                                   IXMLDOMNode **node);
    // A null value is written as an empty text.
    // The element interface of a node.
    static HRESULT AsElement(IXMLDOMNode *node, IXMLDOMElement **element);
    static HRESULT SetAttribute(IXMLDOMElement *element, const wchar_t *name, const wchar_t *value);
    static HRESULT SetText(IXMLDOMNode *node, const wchar_t *text);
    static HRESULT AppendChild(IXMLDOMNode *parent, IXMLDOMNode *child);
    // A new element with the text (a null text is empty) and, when attribute is not null, that
    // attribute; null when the DOM fails. The caller owns the reference.
    static IXMLDOMElement *NewTextElement(IXMLDOMDocument *document, const wchar_t *name, const wchar_t *text,
                                          const wchar_t *attribute = nullptr, const wchar_t *value = nullptr);
    // Appends the child to parent and releases the caller's reference; a null child is ignored.
    static HRESULT AppendOwned(IXMLDOMNode *parent, IXMLDOMElement *child);

    // The node's XML text; empty when it cannot be read.
    static std::wstring Xml(IXMLDOMNode *node);
};

}  // namespace Korvex::Rpc
