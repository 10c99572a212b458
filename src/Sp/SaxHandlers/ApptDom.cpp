#include "SaxHandlers/ApptDom.h"

#include <oleauto.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "Mapi/DateStrings.h"
#include "ScopedBSTR.h"
#include "Sync/SynchronizerLog.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Sync::SaxHandlers::ApptDom {

namespace {

const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\ApptDom.cpp";
const wchar_t kNumber[] = L"Korvex::Sync::SaxHandlers::ApptDom::AttrNumber";

// An optional sign and decimal digits, nothing else; false when the value leaves the range.
bool Decimal(const wchar_t *text, long long low, long long high, long long &value)
{
    const wchar_t *digits = text + (*text == L'-' || *text == L'+' ? 1 : 0);
    if (*digits < L'0' || *digits > L'9') {
        return false;
    }
    for (const wchar_t *at = digits; *at; ++at) {
        if (*at < L'0' || *at > L'9') {
            return false;
        }
    }
    errno = 0;
    wchar_t *end = nullptr;
    const long long parsed = wcstoll(text, &end, 10);
    if (errno != 0 || !end || *end || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

bool Attr(IXMLDOMNode *node, const wchar_t *name, std::wstring &value)
{
    wchar_t *text = nullptr;
    if (!Util::XmlUtil::GetSingleAttribute(node, name, text) || !text) {
        Util::XmlUtil::Free(text);
        return false;
    }
    value = text;
    Util::XmlUtil::Free(text);
    return true;
}

bool NonEmptyAttr(IXMLDOMNode *node, const wchar_t *name, std::wstring &value)
{
    return Attr(node, name, value) && !value.empty();
}

bool AttrNumber(IXMLDOMNode *node, const wchar_t *name, long long low, long long high, long long &value)
{
    std::wstring text;
    if (!Attr(node, name, text)) {
        return false;
    }
    if (!Decimal(text.c_str(), low, high, value)) {
        SynchronizerLog::Warning(kSource, kNumber, __LINE__)(
            L"attribute %s is [%.64s], not a number from %I64d to %I64d: left out", name, text.c_str(), low, high);
        return false;
    }
    return true;
}

bool AttrInt(IXMLDOMNode *node, const wchar_t *name, int &value)
{
    long long number = 0;
    if (!AttrNumber(node, name, INT_MIN, INT_MAX, number)) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

bool AttrFirstInt(IXMLDOMNode *node, const wchar_t *name, int &value)
{
    std::wstring text;
    if (!Attr(node, name, text)) {
        return false;
    }
    const std::wstring first = text.substr(0, text.find(L','));
    long long number = 0;
    if (!Decimal(first.c_str(), INT_MIN, INT_MAX, number)) {
        SynchronizerLog::Warning(kSource, kNumber, __LINE__)(L"list attribute %s is [%.64s], no number first: left out",
                                                             name, text.c_str());
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

bool AttrInts(IXMLDOMNode *node, const wchar_t *name, std::vector<int> &values)
{
    values.clear();
    std::wstring text;
    if (!Attr(node, name, text)) {
        return false;
    }
    for (size_t at = 0; at <= text.size();) {
        const size_t comma = std::min(text.find(L',', at), text.size());
        long long number = 0;
        if (!Decimal(text.substr(at, comma - at).c_str(), INT_MIN, INT_MAX, number)) {
            SynchronizerLog::Warning(kSource, kNumber, __LINE__)(L"list attribute %s is [%.64s], not all numbers: left out",
                                                                 name, text.c_str());
            values.clear();
            return false;
        }
        values.push_back(static_cast<int>(number));
        at = comma + 1;
    }
    return true;
}

bool SelectSingle(IXMLDOMNode *root, const wchar_t *query, Util::ScopedInterface<IXMLDOMNode> &node)
{
    node.Reset();
    if (!root) {
        return false;
    }
    Util::ScopedBSTR xpath(SysAllocString(query));
    if (!xpath.Get() || root->selectSingleNode(xpath.Get(), node.Out()) != S_OK) {
        node.Reset();
    }
    return node.Get() != nullptr;
}

bool SelectEach(IXMLDOMNode *root, const wchar_t *query, const std::function<void(IXMLDOMNode *)> &each)
{
    if (!root) {
        return false;
    }
    Util::ScopedBSTR xpath(SysAllocString(query));
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    long count = 0;
    if (!xpath.Get() || root->selectNodes(xpath.Get(), nodes.Out()) != S_OK || !nodes.Get() ||
        FAILED(nodes->get_length(&count))) {
        return false;
    }
    for (long i = 0; i < count; ++i) {
        Util::ScopedInterface<IXMLDOMNode> node;
        if (nodes->get_item(i, node.Out()) == S_OK && node.Get()) {
            each(node.Get());
        }
    }
    return true;
}

void EachChildElement(IXMLDOMNode *node, const std::function<void(IXMLDOMNode *, const std::wstring &)> &each)
{
    if (!node) {
        return;
    }
    // Sibling steps: an index into the child list walks the list from its start in some DOMs.
    Util::ScopedInterface<IXMLDOMNode> child;
    if (node->get_firstChild(child.Out()) != S_OK) {
        return;
    }
    while (child) {
        DOMNodeType type = NODE_INVALID;
        BSTR name = nullptr;
        if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT && child->get_baseName(&name) == S_OK &&
            name) {
            const std::wstring local(name, SysStringLen(name));
            each(child.Get(), local);
        }
        SysFreeString(name);  // a name that cannot be read: the child is passed over
        IXMLDOMNode *next = nullptr;
        if (child->get_nextSibling(&next) != S_OK) {
            next = nullptr;
        }
        child.Attach(next);
    }
}

bool Text(IXMLDOMNode *node, std::wstring &value)
{
    wchar_t *text = nullptr;
    if (!Util::XmlUtil::GetNodeValue(node, text) || !text) {
        Util::XmlUtil::Free(text);
        return false;
    }
    value = text;
    Util::XmlUtil::Free(text);
    return true;
}

bool SameText(const std::wstring &a, const wchar_t *b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

bool IsDateText(const std::wstring &text)
{
    size_t from = 0;
    if (text.find(L'=') != std::wstring::npos && text.find(L':') != std::wstring::npos) {
        from = text.find(L':') + 1;
    }
    SYSTEMTIME time{};
    return Mail::DateStringToSYSTEMTIME(text.c_str() + from, time) != FALSE;
}

}  // namespace Korvex::Sync::SaxHandlers::ApptDom
