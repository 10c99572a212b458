#include "Rpc/ServiceFaultException.h"

#include "Base/StringUtil.h"

namespace Korvex::Rpc {

ServiceFaultException::ServiceFaultException(const wchar_t *faultCode, const wchar_t *faultText,
                                             const char *response)
{
    Assign(faultCode, faultText, response);
}

ServiceFaultException::ServiceFaultException(const ServiceFaultException &other) : ServerResponseException(other)
{
    Assign(other.m_pszFaultCode, other.m_pszFaultText, other.m_pszResponse);
}

ServiceFaultException &ServiceFaultException::operator=(const ServiceFaultException &other)
{
    if (this != &other) {
        ServerResponseException::operator=(other);
        Free();
        Assign(other.m_pszFaultCode, other.m_pszFaultText, other.m_pszResponse);
    }
    return *this;
}

ServiceFaultException::~ServiceFaultException()
{
    Free();
}

const wchar_t *ServiceFaultException::ExcepText() const
{
    return m_pszFaultText ? m_pszFaultText : L"";
}

const wchar_t *ServiceFaultException::FaultCode() const
{
    return m_pszFaultCode;
}

const char *ServiceFaultException::Response() const
{
    return m_pszResponse;
}

void ServiceFaultException::Assign(const wchar_t *faultCode, const wchar_t *faultText, const char *response)
{
    try {
        Util::CopyString(m_pszFaultCode, faultCode);
        Util::CopyString(m_pszFaultText, faultText);
        Util::CopyString(m_pszResponse, response);
    } catch (...) {
        Free();
        throw;
    }
}

void ServiceFaultException::Free()
{
    Util::SafeDelete(m_pszFaultCode);
    Util::SafeDelete(m_pszFaultText);
    Util::SafeDelete(m_pszResponse);
    m_pszFaultCode = nullptr;
    m_pszFaultText = nullptr;
    m_pszResponse = nullptr;
}

}  // namespace Korvex::Rpc
