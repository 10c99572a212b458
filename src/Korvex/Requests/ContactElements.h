// The children of a contact element that CreateContactRequest and ModifyContactRequest share:
// attribute values, group members and the photo that refers to an upload.
#pragma once

#include <windows.h>
#include <msxml2.h>

namespace Korvex::Rpc {

class AttachmentDetails;

namespace ContactElements {

// <a n="name" op="op">value</a>; a null op or value is left out (a clearing element has neither).
void AppendAttribute(IXMLDOMDocument *document, IXMLDOMElement *contact, const wchar_t *name, const wchar_t *value,
                     const wchar_t *op = nullptr);
// <m op="op" type="t" value="v"/>; a type of 0 writes no type and no value.
void AppendMember(IXMLDOMDocument *document, IXMLDOMElement *contact, const wchar_t *op, wchar_t type,
                  const wchar_t *value);
// <a n="image" aid="token" filename ct/> when the photo's token, in the ANSI code page, is not empty.
void AppendPhoto(IXMLDOMDocument *document, IXMLDOMElement *contact, const AttachmentDetails *photo);

}  // namespace ContactElements

}  // namespace Korvex::Rpc
