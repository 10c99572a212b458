// Queries over MSXML DOM nodes that return owned texts. Every text returned is new and freed with
// XmlUtil::Free; the functions return 1 on success and 0 otherwise.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API XmlUtil {
public:
    // The value of the node's first child (its text) when that is a string; the pointer is left
    // alone on failure.
    static int GetNodeValue(IXMLDOMNode *node, wchar_t *&value);
    static int GetNodeValue(IXMLDOMNodeList *nodes, wchar_t *&value);  // the list's first node

    // The first node the XPath query selects below a document or node.
    static int FindNodeValue(IXMLDOMNode *root, const wchar_t *query, wchar_t *&value);
    // 1 when the text is "true" in any case, else 0.
    static int FindNodeValue(IXMLDOMNode *root, const wchar_t *query, int &value);
    // The text as a decimal number; a text that is not one fails and leaves the value alone.
    static int FindNodeValue(IXMLDOMNode *root, const wchar_t *query, unsigned int &value);

    // The pointer is set to null when the node has no such attribute.
    static int GetSingleAttribute(IXMLDOMNode *node, const wchar_t *name, wchar_t *&value);
    static int GetSingleAttribute(IXMLDOMNodeList *nodes, const wchar_t *name, wchar_t *&value);
    static int FindNodeAttributeValue(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name,
                                      wchar_t *&value);

    static void Free(wchar_t *text);
};

}  // namespace Korvex::Util
