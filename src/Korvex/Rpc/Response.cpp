#include "Rpc/Response.h"

#include "Rpc/Dom.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

Response::Response(IXMLDOMDocument2 *document)
{
    Bind(document);
}

Response::Response(const Response &other)
{
    Bind(other.m_pDoc);
}

Response &Response::operator=(const Response &other)
{
    if (this != &other) {
        IXMLDOMDocument2 *document = other.m_pDoc;
        if (document) {
            document->AddRef();  // other may be a part of what Unbind releases
        }
        Unbind();
        Bind(document);
        if (document) {
            document->Release();
        }
    }
    return *this;
}

Response::~Response()
{
    Unbind();
}

const wchar_t *Response::GetChangeToken() const
{
    return m_pszChangeToken;
}

void Response::Bind(IXMLDOMDocument2 *document)
{
    m_pDoc = document;
    if (!m_pDoc) {
        return;
    }
    m_pDoc->AddRef();
    try {
        Dom::SetSelection(m_pDoc);
    } catch (...) {
        Unbind();
        throw;
    }
    Util::XmlUtil::FindNodeAttributeValue(m_pDoc, L"/soap:Envelope/soap:Header/l:context/l:change", L"token",
                                          m_pszChangeToken);
}

void Response::Unbind()
{
    Util::XmlUtil::Free(m_pszChangeToken);
    m_pszChangeToken = nullptr;
    if (m_pDoc) {
        m_pDoc->Release();
        m_pDoc = nullptr;
    }
}

}  // namespace Korvex::Rpc
