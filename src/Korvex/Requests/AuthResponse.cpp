#include "Requests/AuthResponse.h"

#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

using Util::XmlUtil;

AuthResponse::AuthResponse(IXMLDOMDocument2 *document) : Response(document)
{
    Read();
}

AuthResponse::AuthResponse(const AuthResponse &other) : Response(other)
{
    Read();
}

AuthResponse &AuthResponse::operator=(const AuthResponse &other)
{
    if (this != &other) {
        Response::operator=(other);
        Free();
        Read();
    }
    return *this;
}

AuthResponse::~AuthResponse()
{
    Free();
}

void AuthResponse::Read()
{
    IXMLDOMDocument2 *document = GetDocument();
    if (!document) {
        return;
    }
    XmlUtil::FindNodeValue(document, L"//account:authToken", m_pszAuthToken);
    XmlUtil::FindNodeValue(document, L"//account:lifetime", m_pszLifeTime);
    XmlUtil::FindNodeValue(document, L"//account:sessionId", m_pszSessionId);
    int required = 0;
    if (XmlUtil::FindNodeValue(document, L"//account:twoFactorAuthRequired", required)) {
        m_bTwoFactorAuthRequired = required;
    }
}

void AuthResponse::Free()
{
    XmlUtil::Free(m_pszAuthToken);
    XmlUtil::Free(m_pszLifeTime);
    XmlUtil::Free(m_pszSessionId);
    m_pszAuthToken = nullptr;
    m_pszLifeTime = nullptr;
    m_pszSessionId = nullptr;
    m_bTwoFactorAuthRequired = 0;
}

}  // namespace Korvex::Rpc
