// The DOM readers of the calendar item parser: attributes as written, numbers with their ranges,
// XPath selections and child walks. A number that is no decimal or lies outside its range is
// logged and counts as missing, so no text is ever read as a wrapped or made-up value.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <functional>
#include <string>
#include <vector>

#include "ScopedInterface.h"

namespace Korvex::Sync::SaxHandlers::ApptDom {

// The attribute's value; false when the node has no such attribute (names are compared as written).
bool Attr(IXMLDOMNode *node, const wchar_t *name, std::wstring &value);
// Present and not empty.
bool NonEmptyAttr(IXMLDOMNode *node, const wchar_t *name, std::wstring &value);
// The attribute as a decimal number from low to high; false when it is missing, and false with a
// warning when it is present but no such number.
bool AttrNumber(IXMLDOMNode *node, const wchar_t *name, long long low, long long high, long long &value);
bool AttrInt(IXMLDOMNode *node, const wchar_t *name, int &value);
// A list attribute ("1,2,3") read as its first number.
bool AttrFirstInt(IXMLDOMNode *node, const wchar_t *name, int &value);
// A list attribute as all its numbers; false (with a warning) when one of them is no number.
bool AttrInts(IXMLDOMNode *node, const wchar_t *name, std::vector<int> &values);

// The first node the query selects; false (and the holder empty) when there is none.
bool SelectSingle(IXMLDOMNode *root, const wchar_t *query, Util::ScopedInterface<IXMLDOMNode> &node);
// Every node the query selects, in document order; false when the selection itself failed.
bool SelectEach(IXMLDOMNode *root, const wchar_t *query, const std::function<void(IXMLDOMNode *)> &each);
// The element children of the node in order, with their local names.
void EachChildElement(IXMLDOMNode *node, const std::function<void(IXMLDOMNode *, const std::wstring &)> &each);
// The element's text; false when it has none.
bool Text(IXMLDOMNode *node, std::wstring &value);

bool SameText(const std::wstring &a, const wchar_t *b);  // without regard to case
// Whether the server's date text reads as a date (after a "TZID=zone:" prefix); false is logged.
bool IsDateText(const std::wstring &text);

}  // namespace Korvex::Sync::SaxHandlers::ApptDom
