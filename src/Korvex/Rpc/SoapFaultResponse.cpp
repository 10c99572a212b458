#include "Rpc/SoapFaultResponse.h"

#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

namespace {
const wchar_t kUnknown[] = L"Unknown";
}  // namespace

SoapFaultResponse::SoapFaultResponse(IXMLDOMDocument2 *document) : Response(document)
{
    Read();
}

SoapFaultResponse::SoapFaultResponse(const SoapFaultResponse &other)
    : ServerResponseException(other), Response(other)
{
    Read();
}

SoapFaultResponse &SoapFaultResponse::operator=(const SoapFaultResponse &other)
{
    if (this != &other) {
        ServerResponseException::operator=(other);
        Response::operator=(other);
        Free();
        Read();
    }
    return *this;
}

SoapFaultResponse::~SoapFaultResponse()
{
    Free();
}

const wchar_t *SoapFaultResponse::ExcepText() const
{
    return m_pszReason ? m_pszReason : kUnknown;
}

const wchar_t *SoapFaultResponse::ErrorCode() const
{
    return m_pszCode ? m_pszCode : kUnknown;
}

void SoapFaultResponse::Read()
{
    IXMLDOMDocument2 *document = GetDocument();
    if (!document) {
        return;
    }
    Util::XmlUtil::FindNodeValue(document, L"/soap:Envelope/soap:Body/soap:Fault/soap:Reason/soap:Text", m_pszReason);
    Util::XmlUtil::FindNodeValue(document, L"/soap:Envelope/soap:Body/soap:Fault/soap:Detail/l:Error/l:Code",
                                 m_pszCode);
}

void SoapFaultResponse::Free()
{
    Util::XmlUtil::Free(m_pszReason);
    Util::XmlUtil::Free(m_pszCode);
    m_pszReason = nullptr;
    m_pszCode = nullptr;
}

}  // namespace Korvex::Rpc
