/*
 * Turns the error code of a failed WinHTTP call into text and carries the server's certificate
 * along with the exception. ExcepText searches a fixed table first, then asks Windows, and last
 * builds a numbered fallback; only the texts from outside the table are cached in the object.
 * Copying, assignment, SetServerCertData and destruction all go through HoldCertificate, the one
 * place where the object takes or gives up its reference to the certificate. Each copy therefore
 * owns a reference of its own and can be destroyed in any order.
 */
#include "Rpc/WinHttpException.h"

#include <cwchar>

namespace Korvex::Rpc {

const wchar_t *const WinHttpException::pTERROR_WINHTTP_CONNECTION_ERROR =
    L"The connection with the server has been reset or terminated, or an incompatible SSL protocol was encountered.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_INCORRECT_HANDLE_STATE =
    L"The requested operation cannot be carried out because the handle supplied is not in the correct state.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_INCORRECT_HANDLE_TYPE =
    L"The type of handle supplied is incorrect for this operation.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_INTERNAL_ERROR = L"An internal WinHttp error has occurred.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_INVALID_URL = L"The URL is invalid.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_LOGIN_FAILURE = L"The WinHttp login attempt failed.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_NAME_NOT_RESOLVED = L"The server name could not be resolved.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_OPERATION_CANCELLED = L"The WinHttp operation was canceled";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW =
    L"The response exceeds an internal WinHTTP size limit.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_SECURE_FAILURE =
    L"One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_SHUTDOWN =
    L"The WinHTTP function support is being shut down or unloaded.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_TIMEOUT = L"The request has timed out.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_UNRECOGNIZED_SCHEME =
    L"The URL specified a scheme other than \"http:\" and \"https:\" or the server did not return a valid SOAP "
    L"response.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_INVALID_SERVER_RESPONSE = L"Invalid server response.";
const wchar_t *const WinHttpException::pTERROR_WINHTTP_HEADER_NOT_FOUND = L"Header not found.";

namespace {

// A row stores the address of the text constant, not its value, so the table does not depend on
// the order in which the constants are initialised.
struct MessageRow {
    DWORD error;
    const wchar_t *const *text;
};

const MessageRow kMessages[] = {
    {12029, &MailboxUnreachableException::pTERROR_WINHTTP_CANNOT_CONNECT},
    {12030, &WinHttpException::pTERROR_WINHTTP_CONNECTION_ERROR},
    {12019, &WinHttpException::pTERROR_WINHTTP_INCORRECT_HANDLE_STATE},
    {12018, &WinHttpException::pTERROR_WINHTTP_INCORRECT_HANDLE_TYPE},
    {12004, &WinHttpException::pTERROR_WINHTTP_INTERNAL_ERROR},
    {12005, &WinHttpException::pTERROR_WINHTTP_INVALID_URL},
    {12015, &WinHttpException::pTERROR_WINHTTP_LOGIN_FAILURE},
    {12007, &WinHttpException::pTERROR_WINHTTP_NAME_NOT_RESOLVED},
    {12017, &WinHttpException::pTERROR_WINHTTP_OPERATION_CANCELLED},
    {12184, &WinHttpException::pTERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW},
    {12175, &WinHttpException::pTERROR_WINHTTP_SECURE_FAILURE},
    {12012, &WinHttpException::pTERROR_WINHTTP_SHUTDOWN},
    {12002, &WinHttpException::pTERROR_WINHTTP_TIMEOUT},
    {12006, &WinHttpException::pTERROR_WINHTTP_UNRECOGNIZED_SCHEME},
    {12152, &WinHttpException::pTERROR_WINHTTP_INVALID_SERVER_RESPONSE},
    {12150, &WinHttpException::pTERROR_WINHTTP_HEADER_NOT_FOUND},
};

// The system's message for the code without its line break, or empty.
std::wstring SystemMessage(DWORD error)
{
    wchar_t *buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of a new block in
    // buffer, which is why a pointer to the pointer is passed under a cast.
    // FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are supplied for placeholders
    // such as %1.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    // The text is copied before LocalFree releases the block; a length of zero means that there is
    // no message for the code.
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    // System messages usually end in a line break: "Access is denied.\r\n" becomes "Access is
    // denied.".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

WinHttpException::WinHttpException(DWORD error, int ssl) : m_dwError(error), m_bSSL(ssl)
{
}

WinHttpException::WinHttpException(const WinHttpException &other)
    : MailboxUnreachableException(other), m_dwError(other.m_dwError), m_bSSL(other.m_bSSL),
      m_dwCertErr(other.m_dwCertErr)
{
    // m_pCert is still null here from its default initialiser, so nothing is freed. The cached
    // message is not copied; the new object builds its own when asked.
    HoldCertificate(other.m_pCert);
}

WinHttpException &WinHttpException::operator=(const WinHttpException &other)
{
    if (this != &other) {
        MailboxUnreachableException::operator=(other);
        m_dwError = other.m_dwError;
        m_bSSL = other.m_bSSL;
        m_dwCertErr = other.m_dwCertErr;
        // The cached text belongs to the old error code. If it stayed, ExcepText would return it
        // for the new one.
        m_message.clear();
        HoldCertificate(other.m_pCert);
    }
    return *this;
}

WinHttpException::~WinHttpException()
{
    HoldCertificate(nullptr);
}

DWORD WinHttpException::ExcepNum(int) const
{
    return m_dwError;
}

// Table texts live as long as the program, but a pointer into m_message is good only until this
// object is assigned to or destroyed.
const wchar_t *WinHttpException::ExcepText() const
{
    for (const MessageRow &row : kMessages) {
        if (row.error == m_dwError) {
            return *row.text;
        }
    }
    if (m_message.empty()) {
        m_message = SystemMessage(m_dwError);
        if (m_message.empty()) {
            wchar_t text[32];
            // The code is printed as signed, so 0xFFFFFFFF gives "Unknown Error -1". The longest
            // result has 25 characters and fits the array with its terminator.
            swprintf(text, 32, L"Unknown Error %d", static_cast<int>(m_dwError));
            m_message = text;
        }
    }
    return m_message.c_str();
}

BOOL WinHttpException::IsSSLExcep() const
{
    return m_bSSL ? TRUE : FALSE;
}

void WinHttpException::SetServerCertData(DWORD certErrors, PCCERT_CONTEXT certificate)
{
    m_dwCertErr = certErrors;
    HoldCertificate(certificate);
}

PCCERT_CONTEXT WinHttpException::GetCertContext() const
{
    return m_pCert ? CertDuplicateCertificateContext(m_pCert) : nullptr;
}

void WinHttpException::HoldCertificate(PCCERT_CONTEXT certificate)
{
    // The new reference is taken before the old one is dropped. When both are the same
    // certificate, freeing first could destroy it before it is duplicated.
    PCCERT_CONTEXT held = certificate ? CertDuplicateCertificateContext(certificate) : nullptr;
    if (m_pCert) {
        CertFreeCertificateContext(m_pCert);
    }
    m_pCert = held;
}

}  // namespace Korvex::Rpc
