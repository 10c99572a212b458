#include "Rpc/SignInResult.h"

#include <mapicode.h>
#include <winhttp.h>

#include <cwchar>

#include "Rpc/AccountServiceException.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Rpc {

namespace {

// WSAETIMEDOUT: what Wine's WinHTTP gives for a receive time-out.
constexpr DWORD kSocketTimeout = 10060;

HRESULT CertificateResult(DWORD issues)
{
    if (issues & (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT)) {
        return CERT_E_UNTRUSTEDROOT;
    }
    if (issues & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return CERT_E_EXPIRED;
    }
    if (issues & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        return CERT_E_CN_NO_MATCH;
    }
    return HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_FAILURE);
}

}  // namespace

HRESULT SignInResult(const RpcException &failure, BOOL secure)
{
    if (const auto *fault = dynamic_cast<const SoapFaultResponse *>(&failure)) {
        const wchar_t *code = fault->ErrorCode();
        return code && wcscmp(code, AccountServiceException::AUTH_FAILED) == 0 ? MAPI_E_LOGON_FAILED
                                                                               : MAPI_E_NETWORK_ERROR;
    }
    // Only the transport's own failures name a cause; the others (an error page, a failed
    // transfer) give 12029 for any failure.
    const auto *http = dynamic_cast<const WinHttpException *>(&failure);
    if (!http) {
        return MAPI_E_NETWORK_ERROR;
    }
    if (http->GetCertErr()) {
        return CertificateResult(http->GetCertErr());
    }
    switch (http->ExcepNum()) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return HRESULT_FROM_WIN32(ERROR_WINHTTP_NAME_NOT_RESOLVED);
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return HRESULT_FROM_WIN32(ERROR_WINHTTP_CANNOT_CONNECT);
    case ERROR_WINHTTP_TIMEOUT:
    case kSocketTimeout:
        return HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT);
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
        // A secure connection refused without a certificate to judge: no TLS at the other end.
        return secure ? HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_CHANNEL_ERROR) : MAPI_E_NETWORK_ERROR;
    default:
        return MAPI_E_NETWORK_ERROR;
    }
}

bool MayBeSecurePort(const RpcException &failure)
{
    const auto *http = dynamic_cast<const WinHttpException *>(&failure);
    return http && (http->ExcepNum() == ERROR_WINHTTP_CONNECTION_ERROR ||
                    http->ExcepNum() == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
}

}  // namespace Korvex::Rpc
