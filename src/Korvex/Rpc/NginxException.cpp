#include "Rpc/NginxException.h"

#include <cwchar>

#include "KorvexTrace.h"
#include "Rpc/Connection.h"

namespace Korvex::Rpc {

const wchar_t *const NginxException::pHTTP_STATUS_SERVER_ERROR = L"500 Internal server error";
const wchar_t *const NginxException::pHTTP_STATUS_NOT_SUPPORTED = L"501 Not implemented";
const wchar_t *const NginxException::pHTTP_STATUS_BAD_GATEWAY = L"502 Bad gateway";
const wchar_t *const NginxException::pHTTP_STATUS_SERVICE_UNAVAIL = L"503 Service unavailable";
const wchar_t *const NginxException::pHTTP_STATUS_GATEWAY_TIMEOUT = L"504 Gateway timeout";
const wchar_t *const NginxException::pHTTP_STATUS_VERSION_NOT_SUP = L"505 HTTP version not supported";

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\NginxException.cpp";

const wchar_t *const *const kStatusTexts[] = {
    &NginxException::pHTTP_STATUS_SERVER_ERROR,    &NginxException::pHTTP_STATUS_NOT_SUPPORTED,
    &NginxException::pHTTP_STATUS_BAD_GATEWAY,     &NginxException::pHTTP_STATUS_SERVICE_UNAVAIL,
    &NginxException::pHTTP_STATUS_GATEWAY_TIMEOUT, &NginxException::pHTTP_STATUS_VERSION_NOT_SUP,
};

// What a connection was sending when the page came: its request details, and the caller's
// function and line. Without a connection there is nothing to tell.
struct SendingContext {
    std::wstring details;
    std::wstring function;
    int line = 0;
};

SendingContext ContextOf(const Connection *connection)
{
    SendingContext sending;
    if (connection) {
        sending.details = connection->GetRequestDetails();
        sending.function = connection->GetFn();
        sending.line = connection->GetLine();
    }
    return sending;
}

}  // namespace

NginxException::NginxException(DWORD status, const wchar_t *sourceFile, int line, const Connection *connection)
    : m_dwStatus(status)
{
    SendingContext sending = ContextOf(connection);
    KVX_RPC_ERROR(L"Korvex::Rpc::NginxException::NginxException")(
        L"'%s' at '%s#%d' returned '%s' -> throw %s:  [%s#%d]", sending.details.c_str(), sending.function.c_str(),
        sending.line, ExcepText(), ExcepType(), sourceFile ? sourceFile : L"", line);
}

NginxException::NginxException(const NginxException &other)
    : MailboxUnreachableException(other), m_dwStatus(other.m_dwStatus)
{
}

NginxException &NginxException::operator=(const NginxException &other)
{
    if (this != &other) {
        MailboxUnreachableException::operator=(other);
        m_dwStatus = other.m_dwStatus;
        m_message.clear();
    }
    return *this;
}

NginxException::~NginxException() = default;

DWORD NginxException::ExcepNum(int asConnectError) const
{
    return asConnectError ? kCannotConnect : m_dwStatus;
}

const wchar_t *NginxException::ExcepText() const
{
    if (m_dwStatus >= 500 && m_dwStatus <= 505) {
        return *kStatusTexts[m_dwStatus - 500];
    }
    if (m_message.empty()) {
        wchar_t text[32];
        swprintf(text, 32, L"%d Unknown Error", static_cast<int>(m_dwStatus));
        m_message = text;
    }
    return m_message.c_str();
}

}  // namespace Korvex::Rpc
