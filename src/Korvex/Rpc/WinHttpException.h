// A WinHTTP call failed: its error code, whether the connection was secure, and after a failed
// certificate check the certificate's error flags and the server's certificate.
//   throw WinHttpException(ERROR_WINHTTP_TIMEOUT, FALSE);
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "Rpc/MailboxUnreachableException.h"

namespace Korvex::Rpc {

class KVXRPC_API WinHttpException : public MailboxUnreachableException {
public:
    static const wchar_t *const pTERROR_WINHTTP_CONNECTION_ERROR;         // 12030
    static const wchar_t *const pTERROR_WINHTTP_INCORRECT_HANDLE_STATE;   // 12019
    static const wchar_t *const pTERROR_WINHTTP_INCORRECT_HANDLE_TYPE;    // 12018
    static const wchar_t *const pTERROR_WINHTTP_INTERNAL_ERROR;           // 12004
    static const wchar_t *const pTERROR_WINHTTP_INVALID_URL;              // 12005
    static const wchar_t *const pTERROR_WINHTTP_LOGIN_FAILURE;            // 12015
    static const wchar_t *const pTERROR_WINHTTP_NAME_NOT_RESOLVED;        // 12007
    static const wchar_t *const pTERROR_WINHTTP_OPERATION_CANCELLED;      // 12017
    static const wchar_t *const pTERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;  // 12184
    static const wchar_t *const pTERROR_WINHTTP_SECURE_FAILURE;           // 12175
    static const wchar_t *const pTERROR_WINHTTP_SHUTDOWN;                 // 12012
    static const wchar_t *const pTERROR_WINHTTP_TIMEOUT;                  // 12002
    static const wchar_t *const pTERROR_WINHTTP_UNRECOGNIZED_SCHEME;      // 12006
    static const wchar_t *const pTERROR_WINHTTP_INVALID_SERVER_RESPONSE;  // 12152
    static const wchar_t *const pTERROR_WINHTTP_HEADER_NOT_FOUND;         // 12150

    WinHttpException(DWORD error, int ssl);
    // A copy holds its own duplicate of the certificate.
    WinHttpException(const WinHttpException &other);
    WinHttpException &operator=(const WinHttpException &other);
    ~WinHttpException() override;

    DWORD ExcepNum(int asConnectError = 0) const override;  // the error code
    // The text of the message table; for other codes the system's message, else "Unknown Error %d".
    const wchar_t *ExcepText() const override;
    BOOL IsSSLExcep() const override;  // the flag given at construction

    // Keeps the flags and a duplicate of the certificate (none for null), freeing the one held.
    void SetServerCertData(DWORD certErrors, PCCERT_CONTEXT certificate);
    // A duplicate the caller frees with CertFreeCertificateContext, or null.
    PCCERT_CONTEXT GetCertContext() const;
    DWORD GetCertErr() const { return m_dwCertErr; }

private:
    void HoldCertificate(PCCERT_CONTEXT certificate);

    DWORD m_dwError;
    int m_bSSL;
    DWORD m_dwCertErr = 0;
    PCCERT_CONTEXT m_pCert = nullptr;
    mutable std::wstring m_message;  // built on demand for codes outside the table
};

}  // namespace Korvex::Rpc
