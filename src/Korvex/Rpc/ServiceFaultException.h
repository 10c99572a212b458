// A fault the server reported in its HTTP answer headers (for example "DoSFilter" from its
// request-rate filter), with the raw answer.
#pragma once

#include "Rpc/ServerResponseException.h"

namespace Korvex::Rpc {

class KVXRPC_API ServiceFaultException : public ServerResponseException {
public:
    // Copies of the three; null stays null.
    ServiceFaultException(const wchar_t *faultCode, const wchar_t *faultText, const char *response);
    ServiceFaultException(const ServiceFaultException &other);
    ServiceFaultException &operator=(const ServiceFaultException &other);
    ~ServiceFaultException() override;

    const wchar_t *ExcepText() const override;  // the fault text ("" when there is none)
    virtual const wchar_t *FaultCode() const;
    virtual const char *Response() const;

private:
    void Assign(const wchar_t *faultCode, const wchar_t *faultText, const char *response);
    void Free();

    wchar_t *m_pszFaultCode = nullptr;
    wchar_t *m_pszFaultText = nullptr;
    char *m_pszResponse = nullptr;
};

}  // namespace Korvex::Rpc
