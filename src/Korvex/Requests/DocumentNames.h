// The steps the document renames of SaveDocumentRequest and ActionRequest share: find the element
// in the request's own document, read an attribute, write the new name. Names of any length.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

namespace Korvex::Rpc::DocumentNames {

// The first node the query selects as an element; false when there is none or it is no element.
bool Element(IXMLDOMDocument2 *document, const wchar_t *query, IXMLDOMElement **element);
// False when the attribute is absent or cannot be read.
bool Read(IXMLDOMElement *element, const wchar_t *name, std::wstring &value);
// TRUE exactly when the DOM set the name (S_OK).
int Write(IXMLDOMElement *element, const std::wstring &name);

}  // namespace Korvex::Rpc::DocumentNames
