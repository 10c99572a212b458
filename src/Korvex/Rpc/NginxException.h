// The proxy in front of the server answered with an error page instead of a SOAP answer.
//   throw NginxException(503, kSource, __LINE__, connection);
// The constructor logs one error line with what the connection was sending.
#pragma once

#include <string>

#include "Rpc/MailboxUnreachableException.h"

namespace Korvex::Rpc {

class Connection;

class KVXRPC_API NginxException : public MailboxUnreachableException {
public:
    static const wchar_t *const pHTTP_STATUS_SERVER_ERROR;     // 500
    static const wchar_t *const pHTTP_STATUS_NOT_SUPPORTED;    // 501
    static const wchar_t *const pHTTP_STATUS_BAD_GATEWAY;      // 502
    static const wchar_t *const pHTTP_STATUS_SERVICE_UNAVAIL;  // 503
    static const wchar_t *const pHTTP_STATUS_GATEWAY_TIMEOUT;  // 504
    static const wchar_t *const pHTTP_STATUS_VERSION_NOT_SUP;  // 505

    // The connection that received the page may be null.
    NginxException(DWORD status, const wchar_t *sourceFile, int line, const Connection *connection);
    NginxException(const NginxException &other);
    NginxException &operator=(const NginxException &other);
    ~NginxException() override;

    // The HTTP status; 12029 when asConnectError is nonzero.
    DWORD ExcepNum(int asConnectError = 0) const override;
    // The table's text for 500 to 505, else "<status> Unknown Error".
    const wchar_t *ExcepText() const override;

private:
    DWORD m_dwStatus;
    mutable std::wstring m_message;
};

}  // namespace Korvex::Rpc
