#include "Xml/XmlUtil.h"

#include <oleauto.h>

#include <cerrno>
#include <cwchar>

#include "Base/StringUtil.h"

namespace Korvex::Util {

namespace {

// The temporary DOM objects of one query, released when it returns.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef()
    {
        if (m_p) {
            m_p->Release();
        }
    }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;
    T **Out() { return &m_p; }
    T *operator->() const { return m_p; }
    T *Get() const { return m_p; }

private:
    T *m_p = nullptr;
};

class Bstr {
public:
    explicit Bstr(const wchar_t *text) : m_b(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(m_b); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    BSTR Get() const { return m_b; }

private:
    BSTR m_b;
};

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
    CopyString(text, value.Get().bstrVal ? value.Get().bstrVal : L"");
    return 1;
}

// The first node of the query, or null.
bool SelectFirst(IXMLDOMNode *root, const wchar_t *query, ComRef<IXMLDOMNodeList> &nodes)
{
    if (!root || !query) {
        return false;
    }
    Bstr xpath(query);
    if (!xpath.Get()) {
        return false;
    }
    return root->selectNodes(xpath.Get(), nodes.Out()) == S_OK && nodes.Get();
}

}  // namespace

int XmlUtil::GetNodeValue(IXMLDOMNode *node, wchar_t *&value)
{
    if (!node) {
        return 0;
    }
    ComRef<IXMLDOMNode> child;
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
    ComRef<IXMLDOMNode> first;
    if (nodes->get_item(0, first.Out()) != S_OK || !first.Get()) {
        return 0;
    }
    return GetNodeValue(first.Get(), value);
}

int XmlUtil::FindNodeValue(IXMLDOMNode *root, const wchar_t *query, wchar_t *&value)
{
    ComRef<IXMLDOMNodeList> nodes;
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
    unsigned long long number = *digits >= L'0' && *digits <= L'9' ? wcstoull(digits, &end, 10) : 0;
    bool ok = end && end != digits && errno == 0 && number <= 0xFFFFFFFFULL;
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
    ComRef<IXMLDOMNamedNodeMap> attributes;
    if (node->get_attributes(attributes.Out()) != S_OK || !attributes.Get()) {
        value = nullptr;
        return 0;
    }
    Bstr attributeName(name);
    ComRef<IXMLDOMNode> attribute;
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
    ComRef<IXMLDOMNode> first;
    if (nodes->get_item(0, first.Out()) != S_OK || !first.Get()) {
        return 0;
    }
    return GetSingleAttribute(first.Get(), name, value);
}

int XmlUtil::FindNodeAttributeValue(IXMLDOMNode *root, const wchar_t *query, const wchar_t *name, wchar_t *&value)
{
    ComRef<IXMLDOMNodeList> nodes;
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
