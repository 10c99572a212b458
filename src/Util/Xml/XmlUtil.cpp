/*
 * Reads texts out of MSXML nodes by narrowing down: an XPath query gives a node list, the list its
 * first node, the node its first child or a named attribute, and that a variant whose string is
 * copied. The list overloads hand on to the node overloads, and the boolean and numeric forms of
 * FindNodeValue parse the text form's result and free it. Interfaces, BSTRs and variants sit in
 * scoped holders, so an early return releases them.
 */
#include "Xml/XmlUtil.h"

#include <oleauto.h>

#include <cerrno>
#include <cwchar>

#include "Base/StringUtil.h"
#include "ScopedBSTR.h"
#include "ScopedInterface.h"

namespace Korvex::Util {

namespace {

// Holds one VARIANT and clears it at the end of the scope, which frees a BSTR a getter put there.
// Out does not clear first, so one holder takes one getter's result.
class Variant {
public:
    Variant() { VariantInit(&m_v); }
    ~Variant() { VariantClear(&m_v); }
    Variant(const Variant &) = delete;
    Variant &operator=(const Variant &) = delete;
    VARIANT *Out() { return &m_v; }
    const VARIANT &Get() const { return m_v; }

private:
    VARIANT m_v;
};

// A new copy of a string value.
int CopyStringValue(const Variant &value, wchar_t *&text)
{
    if (value.Get().vt != VT_BSTR) {
        return 0;
    }
    // A null BSTR is a valid empty string, so an empty text is copied in its place.
    CopyString(text, value.Get().bstrVal ? value.Get().bstrVal : L"");
    return 1;
}

// The first node of the query, or null.
bool SelectFirst(IXMLDOMNode *root, const wchar_t *query, ScopedInterface<IXMLDOMNodeList> &nodes)
{
    if (!root || !query) {
        return false;
    }
    ScopedBSTR xpath(SysAllocString(query));
    if (!xpath.Get()) {
        return false;
    }
    // A query without a match still passes with an empty list; the callers notice when get_item(0)
    // gives no node.
    return root->selectNodes(xpath.Get(), nodes.Out()) == S_OK && nodes.Get();
}

}  // namespace

int XmlUtil::GetNodeValue(IXMLDOMNode *node, wchar_t *&value)
{
    if (!node) {
        return 0;
    }
    ScopedInterface<IXMLDOMNode> child;
    if (node->get_firstChild(child.Out()) != S_OK || !child.Get()) {
        return 0;
    }
    Variant text;
    if (FAILED(child->get_nodeValue(text.Out()))) {
        return 0;
    }
    return CopyStringValue(text, value);
}

int XmlUtil::GetNodeValue(IXMLDOMNodeList *nodes, wchar_t *&value)
{
    if (!nodes) {
        return 0;
    }
    ScopedInterface<IXMLDOMNode> first;
    // An index past the end returns S_FALSE, which SUCCEEDED would accept, hence the test for
    // S_OK.
    if (nodes->get_item(0, first.Out()) != S_OK || !first.Get()) {
        return 0;
    }
    return GetNodeValue(first.Get(), value);
}

int XmlUtil::FindNodeValue(IXMLDOMNode *root, const wchar_t *query, wchar_t *&value)
{
    ScopedInterface<IXMLDOMNodeList> nodes;
    if (!SelectFirst(root, query, nodes)) {
        return 0;
    }
    return GetNodeValue(nodes.Get(), value);
}

int XmlUtil::FindNodeValue(IXMLDOMNode *root, const wchar_t *query, int &value)
{
    wchar_t *text = nullptr;
    if (!FindNodeValue(root, query, text)) {
        return 0;
    }
    // The whole text must match: "TRUE" gives 1, while " true" gives 0 and still counts as found.
    value = CompareStringOrdinal(text, -1, L"true", -1, TRUE) == CSTR_EQUAL ? 1 : 0;
    Free(text);
    return 1;
}

int XmlUtil::FindNodeValue(IXMLDOMNode *root, const wchar_t *query, unsigned int &value)
{
    wchar_t *text = nullptr;
    if (!FindNodeValue(root, query, text)) {
        return 0;
    }
    // Digits only: a sign, a fraction or anything else after the number is not a count.
    const wchar_t *digits = text;
    while (*digits == L' ' || *digits == L'\t' || *digits == L'\r' || *digits == L'\n') {
        ++digits;
    }
    wchar_t *end = nullptr;
    errno = 0;
    // wcstoull itself would accept a minus sign, so the first character must be a digit; otherwise
    // end stays null and ok becomes false.
    unsigned long long number = *digits >= L'0' && *digits <= L'9' ? wcstoull(digits, &end, 10) : 0;
    // errno reports a number beyond 64 bits and the bound one beyond 32: "4294967295" passes,
    // "4294967296" fails.
    bool ok = end && end != digits && errno == 0 && number <= 0xFFFFFFFFULL;
    // Only blanks may follow: "12 " passes, "12.5" stops at the point.
    while (ok && *end) {
        ok = *end == L' ' || *end == L'\t' || *end == L'\r' || *end == L'\n';
        ++end;
    }
    Free(text);
    if (!ok) {
        return 0;
    }
    value = static_cast<unsigned int>(number);
    return 1;
}

int XmlUtil::GetSingleAttribute(IXMLDOMNode *node, const wchar_t *name, wchar_t *&value)
{
    if (!node || !name) {
        return 0;
    }
    ScopedInterface<IXMLDOMNamedNodeMap> attributes;
    if (node->get_attributes(attributes.Out()) != S_OK || !attributes.Get()) {
        // The returns for a null argument or an empty list leave value as it was, so callers must
        // test the result and not the pointer.
        value = nullptr;
        return 0;
    }
    ScopedBSTR attributeName(SysAllocString(name));
    ScopedInterface<IXMLDOMNode> attribute;
    if (!attributeName.Get() || attributes->getNamedItem(attributeName.Get(), attribute.Out()) != S_OK ||
        !attribute.Get()) {
        value = nullptr;
        return 0;
    }
    Variant text;
    if (FAILED(attribute->get_nodeValue(text.Out()))) {
        return 0;
    }
    return CopyStringValue(text, value);
}

int XmlUtil::GetSingleAttribute(IXMLDOMNodeList *nodes, const wchar_t *name, wchar_t *&value)
{
    if (!nodes) {
        return 0;
    }
    ScopedInterface<IXMLDOMNode> first;
    if (nodes->get_item(0, first.Out()) != S_OK || !first.Get()) {
        return 0;
    }
    return GetSingleAttribute(first.Get(), name, value);
}

int XmlUtil::FindNodeAttributeValue(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, wchar_t *&value)
{
    ScopedInterface<IXMLDOMNodeList> nodes;
    if (!SelectFirst(root, query, nodes)) {
        return 0;
    }
    return GetSingleAttribute(nodes.Get(), name, value);
}

void XmlUtil::Free(wchar_t *text)
{
    delete[] text;
}

}  // namespace Korvex::Util
