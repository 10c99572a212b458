// The node reads of the answers' Consume walks: a selection below the answer document, a node's
// text and an element's attribute, each reporting failure instead of throwing.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

namespace Korvex::Rpc {

class AnswerNodes {
public:
    AnswerNodes() = delete;

    // False when the query cannot be run.
    static bool Select(IXMLDOMNode *root, const std::wstring &query, IXMLDOMNodeList **nodes);
    // The next node of the list; false at the end or on failure (failed then tells which).
    static bool Next(IXMLDOMNodeList *nodes, IXMLDOMNode **node, bool &failed);
    // The node's whole text (empty for an empty element); false when it cannot be read.
    static bool Text(IXMLDOMNode *node, std::wstring &text);
    // present is false when the element lacks the attribute; false when it cannot be read.
    static bool Attribute(IXMLDOMNode *node, const wchar_t *name, std::wstring &value, bool &present);
};

}  // namespace Korvex::Rpc
