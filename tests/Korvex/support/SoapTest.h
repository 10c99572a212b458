// What the tests of envelopes and answers share: COM on the test's thread, documents loaded from
// text, a canonical text of a document to compare envelopes by, answer envelopes, and requests
// posted as they are to the test server.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Rpc/Dom.h"
#include "Rpc/Request.h"
#include "Rpc/Response.h"
#include "Rpc/SoapNames.h"
#include "ScopedInterface.h"
#include "TestServer.h"

namespace Korvex::Test {

using Doc = Util::ScopedInterface<IXMLDOMDocument2>;

// A response made by the factory, deleted with everything it holds.
struct DeleteResponse {
    void operator()(Rpc::Response *response) const { Rpc::Response::Manager::DeleteResponse(response); }
};
using MadeResponse = std::unique_ptr<Rpc::Response, DeleteResponse>;

// A document of the text; null when it does not parse.
inline IXMLDOMDocument2 *LoadXml(const std::wstring &text)
{
    IXMLDOMDocument2 *document = nullptr;
    if (FAILED(Rpc::Dom::CreateDocument(&document)) || !document) {
        return nullptr;
    }
    document->put_async(VARIANT_FALSE);
    document->put_validateOnParse(VARIANT_FALSE);
    document->put_resolveExternals(VARIANT_FALSE);
    BSTR xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->loadXML(xml, &loaded);
    SysFreeString(xml);
    if (hr != S_OK || loaded != VARIANT_TRUE) {
        document->Release();
        return nullptr;
    }
    return document;
}

// The references on a document beyond the caller's own.
inline ULONG ExtraReferences(IXMLDOMDocument2 *document)
{
    document->AddRef();
    return document->Release() - 1;
}

inline std::wstring Widen(const std::string &utf8)
{
    if (utf8.empty()) {
        return std::wstring();
    }
    int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), chars);
    return text;
}

inline std::string Narrow(const std::wstring &text)
{
    if (text.empty()) {
        return std::string();
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

inline std::wstring Text(IXMLDOMNode *node, const wchar_t *property)
{
    BSTR value = nullptr;
    HRESULT hr = wcscmp(property, L"namespaceURI") == 0 ? node->get_namespaceURI(&value)
                 : wcscmp(property, L"baseName") == 0   ? node->get_baseName(&value)
                                                        : node->get_nodeName(&value);
    std::wstring text = SUCCEEDED(hr) && value ? std::wstring(value, SysStringLen(value)) : std::wstring();
    SysFreeString(value);
    return text;
}

// Elements as "{namespace}name[attribute=value ...](children)", attributes sorted and namespace
// declarations left out, texts as they stand: two documents that mean the same give one text.
inline std::wstring Canonical(IXMLDOMNode *node)
{
    DOMNodeType type = NODE_INVALID;
    node->get_nodeType(&type);
    if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
        BSTR value = nullptr;
        node->get_text(&value);
        std::wstring text = L"'" + std::wstring(value ? value : L"") + L"'";
        SysFreeString(value);
        return text;
    }
    std::wstring out;
    if (type == NODE_ELEMENT) {
        out = L"{" + Text(node, L"namespaceURI") + L"}" + Text(node, L"baseName") + L"[";
        Util::ScopedInterface<IXMLDOMNamedNodeMap> attributes;
        node->get_attributes(&attributes.m_pHeld);
        long count = 0;
        if (attributes) {
            attributes->get_length(&count);
        }
        std::vector<std::wstring> pairs;
        for (long i = 0; i < count; ++i) {
            Util::ScopedInterface<IXMLDOMNode> attribute;
            if (attributes->get_item(i, &attribute.m_pHeld) != S_OK || !attribute) {
                continue;
            }
            std::wstring name = Text(attribute.Get(), L"nodeName");
            if (name == L"xmlns" || name.rfind(L"xmlns:", 0) == 0) {
                continue;
            }
            BSTR value = nullptr;
            attribute->get_text(&value);
            pairs.push_back(name + L"=" + (value ? value : L""));
            SysFreeString(value);
        }
        std::sort(pairs.begin(), pairs.end());
        for (const std::wstring &pair : pairs) {
            out += pair + L" ";
        }
        out += L"]";
    }
    out += L"(";
    Util::ScopedInterface<IXMLDOMNode> child;
    node->get_firstChild(&child.m_pHeld);
    while (child) {
        DOMNodeType childType = NODE_INVALID;
        child->get_nodeType(&childType);
        if (childType == NODE_ELEMENT || childType == NODE_TEXT || childType == NODE_CDATA_SECTION) {
            out += Canonical(child.Get());
        }
        Util::ScopedInterface<IXMLDOMNode> next;
        child->get_nextSibling(&next.m_pHeld);
        child.Reset(next.m_pHeld);
        next.m_pHeld = nullptr;
    }
    return out + L")";
}

inline std::wstring CanonicalText(const std::wstring &xml)
{
    Doc document(LoadXml(xml));
    return document ? Canonical(document.Get()) : L"(does not parse) " + xml;
}

// The canonical text of the XML's root element.
inline std::wstring CanonicalElement(const std::wstring &xml)
{
    Doc document(LoadXml(xml));
    Util::ScopedInterface<IXMLDOMElement> root;
    if (!document || document->get_documentElement(&root.m_pHeld) != S_OK) {
        return L"(does not parse) " + xml;
    }
    return Canonical(root.Get());
}

// The request's call element as the server reads it: serialised, parsed again, canonical.
inline std::wstring SentCall(const Rpc::Request &request)
{
    std::wstring xml = Rpc::Dom::Xml(request.GetDocument());
    Doc sent(LoadXml(xml));
    Util::ScopedInterface<IXMLDOMNode> call;
    if (!sent || Rpc::Dom::SelectSingle(sent.Get(), L"/soap:Envelope/soap:Body/*", &call.m_pHeld) != S_OK) {
        return L"(no call) " + xml;
    }
    return Canonical(call.Get());
}

// An answer envelope around the body's XML, with a header context holding extra.
inline std::wstring AnswerEnvelope(const std::wstring &body, const std::wstring &context = L"")
{
    return L"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>"
           L"<context xmlns=\"urn:korvex\">" +
           context + L"</context></soap:Header><soap:Body>" + body + L"</soap:Body></soap:Envelope>";
}

// What fn gives of each node the query selects in the document (the protocol's prefixes bound).
template <class Fn>
std::vector<std::wstring> EachSelected(IXMLDOMDocument2 *document, const wchar_t *query, Fn fn)
{
    Rpc::Dom::SetSelection(document);
    std::vector<std::wstring> values;
    Util::ScopedInterface<IXMLDOMNodeList> nodes;
    BSTR xpath = SysAllocString(query);
    document->selectNodes(xpath, &nodes.m_pHeld);
    SysFreeString(xpath);
    long count = 0;
    if (nodes) {
        nodes->get_length(&count);
    }
    for (long i = 0; i < count; ++i) {
        Util::ScopedInterface<IXMLDOMNode> node;
        nodes->get_item(i, &node.m_pHeld);
        values.push_back(fn(node.Get()));
    }
    return values;
}

// The texts of the selected nodes.
inline std::vector<std::wstring> SelectTexts(IXMLDOMDocument2 *document, const wchar_t *query)
{
    return EachSelected(document, query, [](IXMLDOMNode *node) {
        BSTR value = nullptr;
        node->get_text(&value);
        std::wstring text = value ? value : L"";
        SysFreeString(value);
        return text;
    });
}

// The local names of the selected nodes.
inline std::vector<std::wstring> SelectNames(IXMLDOMDocument2 *document, const wchar_t *query)
{
    return EachSelected(document, query, [](IXMLDOMNode *node) { return Text(node, L"baseName"); });
}

// The request's envelope posted as it is to the test server; the answer parsed (null when the
// server gave none or it does not parse).
inline IXMLDOMDocument2 *PostRaw(const Rpc::Request &request, const std::wstring &path)
{
    TestServer server;
    std::string body = Narrow(Rpc::Dom::Xml(request.GetDocument()));
    TestServer::Reply reply = server.Request(L"POST", path, body);
    return reply.status ? LoadXml(Widen(reply.body)) : nullptr;
}

// The accounts the posting tests sign in with, added to the test server (other accounts stay).
inline const wchar_t kUser[] = L"rpc-user@korvex.test";
inline const wchar_t kUserPassword[] = L"rpc-user-secret";
inline const wchar_t kAdmin[] = L"rpc-admin@korvex.test";
inline const wchar_t kAdminPassword[] = L"rpc-admin-secret";

inline void SeedAccounts()
{
    TestServer::Reply reply = TestServer().Control(
        L"POST", L"/seed",
        "{\"accounts\": [{\"name\": \"rpc-user@korvex.test\", \"password\": \"rpc-user-secret\"},"
        " {\"name\": \"rpc-admin@korvex.test\", \"password\": \"rpc-admin-secret\", \"admin\": true}],"
        " \"servers\": [{\"name\": \"rpc-mail.korvex.test\","
        " \"attrs\": {\"korvexMailPort\": \"8080\", \"korvexMailSSLPort\": \"8443\"}}]}");
    ASSERT_EQ(200u, reply.status) << reply.body;
}

// Every test of envelopes and answers runs with COM on its thread.
class SoapTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace Korvex::Test
