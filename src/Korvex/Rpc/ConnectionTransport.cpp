// Connection: the wrappers around every WinHTTP call (timing, offline and trust rules, byte
// counts), the diagnosis of their failures, the piecewise writer and the exceptions.
#include <atomic>
#include <cwchar>

#include "Threading/AutoCriticalSection.h"
#include "Diagnostics/ErrorText.h"
#include "Logging/KVXLogging.h"
#include "KorvexTrace.h"
#include "Mapi/CertTrustMgr.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/UserAgent.h"
#include "Rpc/WinHttpException.h"
#include "Settings/TestMode.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionTransport.cpp";

namespace LogBits = Util::LogBits;

// A diagnosis of a failed send: the errors it covers, the elapsed range, the text and whether it
// is only information. A row with no errors matches every error.
struct Diagnosis {
    DWORD errors[2];
    DWORD fromMs;
    DWORD belowMs;
    const wchar_t *text;
    bool information;
};

constexpr DWORD kAny = 0xFFFFFFFF;

const Diagnosis kSendDiagnoses[] = {
    {{ERROR_INVALID_HANDLE, ERROR_WINHTTP_OPERATION_CANCELLED}, 0, kAny, L"Connection cancelled by another thread.",
     false},
    {{ERROR_WINHTTP_TIMEOUT, 0}, 0, 45000, L"Server likely not reachable on network.", false},
    {{ERROR_WINHTTP_TIMEOUT, 0}, 45000, kAny,
     L"Possibly due to lesser of 'kxlocalconfig korvex_waitset_default_request_timeout', KVX waitset timeout or "
     L"connection loss.",
     true},
    {{ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR}, 0, 900,
     L"Client network adaptor down, or KXS not running?", false},
    {{ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR}, 900, 5000, L"Server host reachable but KXS not running?",
     false},
    {{ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR}, 5000, kAny, L"Server likely not reachable on network.",
     false},
    {{ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, ERROR_WINHTTP_SECURE_FAILURE}, 0, kAny, L"Certificate error.", true},
    {{ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 0}, 0, kAny, L"Server may have recently gone down.", false},
    {{0, 0}, 0, kAny, L"Client networking problem?", false},
};

const Diagnosis &DiagnoseSend(DWORD error, DWORD elapsed)
{
    for (const Diagnosis &row : kSendDiagnoses) {
        const bool anyError = row.errors[0] == 0;
        const bool listed = row.errors[0] == error || (row.errors[1] != 0 && row.errors[1] == error);
        if ((anyError || listed) && elapsed >= row.fromMs && (row.belowMs == kAny || elapsed < row.belowMs)) {
            return row;
        }
    }
    return kSendDiagnoses[sizeof(kSendDiagnoses) / sizeof(kSendDiagnoses[0]) - 1];
}

}  // namespace

// Socket errors that WinHTTP passes through on some systems, as the WinHTTP errors they are.
DWORD Connection::WinHttpError(DWORD error)
{
    switch (error) {
    case WSAETIMEDOUT:
        return ERROR_WINHTTP_TIMEOUT;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return ERROR_WINHTTP_CONNECTION_ERROR;
    case WSAECONNREFUSED:
        return ERROR_WINHTTP_CANNOT_CONNECT;
    default:
        return error;
    }
}

namespace {

bool CancelledOrTimedOut(DWORD error)
{
    return error == ERROR_INVALID_HANDLE || error == ERROR_WINHTTP_TIMEOUT || error == ERROR_WINHTTP_OPERATION_CANCELLED;
}

}  // namespace

namespace {

std::atomic<Connection::SendFaultHook> g_sendFaultHook{nullptr};

}  // namespace

Connection::SendFaultHook Connection::SetSendFaultHook(SendFaultHook hook)
{
    return g_sendFaultHook.exchange(hook);
}

Connection::SendFaultHook Connection::SendFaultHookInUse()
{
    return g_sendFaultHook.load();
}

bool Connection::OfflineRefuses()
{
    return gConnMgr.IsOffline() && !GetAllowConnectEvenWhenOLOffline();
}

void Connection::WrapWinHttpSendRequest(const wchar_t *headers, DWORD headersLength, void *body, DWORD bodyLength,
                                        DWORD totalLength, const wchar_t *function, int line)
{
    if (OfflineRefuses()) {
        KVX_RPC_WARNING(L"Korvex::Rpc::Connection::WrapWinHttpSendRequest")(L"Denying connect because working offline");
        SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        WinHttpErrorToException(TRUE);
    }
    if (IsTrustPeriodExpired()) {
        KVX_RPC_WARNING(L"Korvex::Rpc::Connection::WrapWinHttpSendRequest")(
            L"Denying connect because trust interval expired");
        SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
        WinHttpErrorToException(TRUE);
    }
    if (!TrustedCertBeforeSend()) {
        SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
        WinHttpErrorToException(TRUE);
    }
    ProgTaskNewXferStarting(totalLength);

    _dwTickSendStart = GetTickCount();
    const std::wstring agent = UserAgent::ForRequest(_lRequestNum, true);
    if (!WinHttpSetOption(_hRequest, WINHTTP_OPTION_USER_AGENT, const_cast<wchar_t *>(agent.c_str()),
                          static_cast<DWORD>(agent.size()))) {
        // Not every WinHTTP takes the option on a request: the header does the same.
        const std::wstring header = L"User-Agent: " + agent;
        WinHttpAddRequestHeaders(_hRequest, header.c_str(), static_cast<DWORD>(-1),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    Connection::SendFaultHook hook = SendFaultHookInUse();
    const DWORD injected = hook ? hook(*this) : 0;
    BOOL sent = injected ? FALSE
                         : WinHttpSendRequest(_hRequest, headers ? headers : WINHTTP_NO_ADDITIONAL_HEADERS,
                                              headersLength, body, bodyLength, totalLength,
                                              static_cast<DWORD_PTR>(_dwCallbackContextId));
    DWORD error = injected ? injected : sent ? ERROR_SUCCESS : WinHttpError(GetLastError());
    _dwTickSendEnd = GetTickCount();
    ProgTaskXferData(totalLength);
    if (_bCertChkRefused) {
        // The fingerprint check closed the request before it was sent.
        sent = FALSE;
        error = ERROR_WINHTTP_SECURE_FAILURE;
    } else if (!sent && _bSecure && _bCatchCertErrors &&
               (error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)) {
        // Some WinHTTPs report a bad certificate without its details: they are read separately.
        PCCERT_CONTEXT known = GetServerCert();
        if (known) {
            CertFreeCertificateContext(known);
        }
        if (!known && GetCertIssuesBitmap() == 0 && ProbeServerCert()) {
            error = ERROR_WINHTTP_SECURE_FAILURE;
        }
    }

    if (sent) {
        DWORD bytes = body ? bodyLength : 0;
        if (headers && headersLength == static_cast<DWORD>(-1)) {
            bytes += static_cast<DWORD>(2 * wcslen(headers));
        }
        gConnMgr.NotifyBytesSent(bytes);
    } else {
        AnalyzeErrSendRequest(error, function, line);
        if (!_bAsynchronous && error == ERROR_WINHTTP_SECURE_FAILURE) {
            Util::AutoCriticalSection lock(_csCertIssues);
            if (_dwCertIssuesBitmap & 0x80000000) {
                KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(
                    L"Detected asynchronous WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR -> converting to "
                    L"ERROR_WINHTTP_CANNOT_CONNECT");
                error = ERROR_WINHTTP_CANNOT_CONNECT;
            }
        }
    }
    _dwLastWinHttpErr = error;
    SetLastError(error);
    if (!sent) {
        WinHttpErrorToException(TRUE);
    }
    if (_bSecure && !_bAsynchronous && _bCatchCertErrors) {
        if (Mapi::gCertTrustMgr.TrustTimeExists()) {
            KVX_RPC_WARNING(L"Korvex::Rpc::Connection::WrapWinHttpSendRequest")(
                L"Cert verified successfully without trust -> Clearing trust data.");
            Mapi::gCertTrustMgr.ClearTrust();
        }
        SaveCertAndCalcFingerprint(_hRequest);
    }
    if (!_bAsynchronous) {
        UninstallWinHttpCallback();
    }
}

void Connection::WrapWinHttpReceiveResponse(void *reserved, const wchar_t *function, int line)
{
    if (OfflineRefuses()) {
        SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        WinHttpErrorToException(FALSE);
    }
    if (IsTrustPeriodExpired()) {
        KVX_RPC_WARNING(L"Korvex::Rpc::Connection::WrapWinHttpReceiveResponse")(
            L"Denying connect because trust interval expired");
        SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
        WinHttpErrorToException(FALSE);
    }
    _dwTickReceiveStart = GetTickCount();
    BOOL received = WinHttpReceiveResponse(_hRequest, reserved);
    DWORD error = received ? ERROR_SUCCESS : WinHttpError(GetLastError());
    _dwTickReceiveEnd = GetTickCount();
    if (!received) {
        AnalyzeErrReceiveResponse(error, function, line);
    }
    _dwLastWinHttpErr = error;
    SetLastError(error);
    if (!received) {
        WinHttpErrorToException(FALSE);
    }
}

BOOL Connection::WrapWinHttpQueryHeaders(DWORD level, const wchar_t *name, void *buffer, DWORD *size, DWORD *index)
{
    return WinHttpQueryHeaders(_hRequest, level, name ? name : WINHTTP_HEADER_NAME_BY_INDEX, buffer, size,
                               index ? index : WINHTTP_NO_HEADER_INDEX);
}

BOOL Connection::WrapWinHttpQueryDataAvailable(DWORD *available, const wchar_t *function, int line)
{
    _dwTickQueryStart = GetTickCount();
    BOOL ok = WinHttpQueryDataAvailable(_hRequest, available);
    DWORD error = ok ? ERROR_SUCCESS : WinHttpError(GetLastError());
    _dwTickQueryEnd = GetTickCount();
    if (ok && available) {
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::Detailed)(L"BytesReady: %d", static_cast<int>(*available));
    } else if (!ok) {
        AnalyzeErrQueryDataAvailable(error, function, line);
    }
    _dwLastWinHttpErr = error;
    SetLastError(error);
    return ok;
}

BOOL Connection::WrapWinHttpReadData(void *buffer, DWORD size, DWORD *read, const wchar_t *function, int line)
{
    if (OfflineRefuses()) {
        SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        return FALSE;
    }
    if (IsTrustPeriodExpired()) {
        KVX_RPC_WARNING(L"Korvex::Rpc::Connection::WrapWinHttpReadData")(L"Denying connect because trust interval expired");
        SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
        return FALSE;
    }
    _dwTickReadStart = GetTickCount();
    BOOL ok = WinHttpReadData(_hRequest, buffer, size, read);
    DWORD error = ok ? ERROR_SUCCESS : WinHttpError(GetLastError());
    _dwTickReadEnd = GetTickCount();
    if (ok && read) {
        gConnMgr.NotifyBytesReceived(*read);
    } else if (!ok) {
        AnalyzeErrReadData(error, function, line);
    }
    _dwLastWinHttpErr = error;
    SetLastError(error);
    return ok;
}

BOOL Connection::WrapWinHttpWriteData(const void *data, DWORD size, DWORD *written, const wchar_t *function, int line)
{
    if (OfflineRefuses()) {
        SetLastError(ERROR_WINHTTP_CANNOT_CONNECT);
        return FALSE;
    }
    if (IsTrustPeriodExpired()) {
        KVX_RPC_WARNING(L"Korvex::Rpc::Connection::WrapWinHttpWriteData")(
            L"Denying connect because trust interval expired");
        SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
        return FALSE;
    }
    _dwTickWriteStart = GetTickCount();
    BOOL ok = WinHttpWriteData(_hRequest, data, size, written);
    DWORD error = ok ? ERROR_SUCCESS : WinHttpError(GetLastError());
    _dwTickWriteEnd = GetTickCount();
    if (ok) {
        gConnMgr.NotifyBytesSent(*written);
    }
    if (!ok || *written < size) {
        AnalyzeErrWriteData(error, function, line);
    } else if (GetMillisecsWinHttpWriteData() > 1500) {
        const wchar_t *caller = function ? function : L"";
        KVXLogging::StripNamespace(caller);
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::WrapWinHttpWriteData")(
            L"WinHttpWriteData took %dms. Possible adverse network conditions %s#%d",
            static_cast<int>(GetMillisecsWinHttpWriteData()), caller, line);
    }
    _dwLastWinHttpErr = error;
    SetLastError(error);
    return ok;
}

void Connection::AnalyzeErrSendRequest(DWORD error, const wchar_t *function, int line)
{
    const DWORD elapsed = GetMillisecsWinHttpSendRequest();
    const Diagnosis &diagnosis = DiagnoseSend(error, elapsed);
    const bool cancelled = error == ERROR_INVALID_HANDLE || error == ERROR_WINHTTP_OPERATION_CANCELLED;
    const bool information = diagnosis.information || (cancelled && _ePurpose == CONN_PURPOSE_WAITSET);
    const wchar_t format[] = L"WinHttpSendRequest(%s:%d) for '%s' at '%s#%d' returned %s after %dms. %s %s#%d";
    const wchar_t *errorText = WinHTTPErrorToString(error);
    if (information) {
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(
            format, _pwszServer, static_cast<int>(_nPort), _wsRequestDetails.c_str(), _wsFn.c_str(), _nLine, errorText,
            static_cast<int>(elapsed), diagnosis.text, function ? function : L"", line);
    } else {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::AnalyzeErrSendRequest")(
            format, _pwszServer, static_cast<int>(_nPort), _wsRequestDetails.c_str(), _wsFn.c_str(), _nLine, errorText,
            static_cast<int>(elapsed), diagnosis.text, function ? function : L"", line);
    }
}

void Connection::AnalyzeErrReceiveResponse(DWORD error, const wchar_t *function, int line)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::AnalyzeErrReceiveResponse";
    const bool information = CancelledOrTimedOut(error) && _ePurpose == CONN_PURPOSE_WAITSET;
    const wchar_t format[] = L"WinHttpReceiveResponse(%s:%d) for '%s' at '%s#%d' returned %s after %dms %s#%d";
    const int elapsed = static_cast<int>(GetMillisecsWinHttpReceiveResponse());
    if (information) {
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"******** NO RESPONSE ********");
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(
            format, _pwszServer, static_cast<int>(_nPort), _wsRequestDetails.c_str(), _wsFn.c_str(), _nLine,
            WinHTTPErrorToString(error), elapsed, function ? function : L"", line);
    } else {
        KVX_RPC_ERROR(self)(L"******** NO RESPONSE ********");
        KVX_RPC_ERROR(self)(format, _pwszServer, static_cast<int>(_nPort), _wsRequestDetails.c_str(), _wsFn.c_str(),
                            _nLine, WinHTTPErrorToString(error), elapsed, function ? function : L"", line);
    }
}

namespace {

// "<call>(server:port) for '<details>' at '<fn>#<line>' returned <error> after <n>ms <wrapper>#<line>"
void LogTransferError(const wchar_t *self, const wchar_t *call, const wchar_t *server, unsigned port,
                      const std::wstring &details, const std::wstring &fn, int fnLine, DWORD error, DWORD elapsed,
                      const wchar_t *function, int line)
{
    KVX_RPC_ERROR(self)(L"%s(%s:%d) for '%s' at '%s#%d' returned %s after %dms %s#%d", call, server,
                        static_cast<int>(port), details.c_str(), fn.c_str(), fnLine, WinHTTPErrorToString(error),
                        static_cast<int>(elapsed), function ? function : L"", line);
}

}  // namespace

void Connection::AnalyzeErrQueryDataAvailable(DWORD error, const wchar_t *function, int line)
{
    LogTransferError(L"Korvex::Rpc::Connection::AnalyzeErrQueryDataAvailable", L"WinHttpQueryDataAvailable", _pwszServer,
                     _nPort, _wsRequestDetails, _wsFn, _nLine, error, GetMillisecsWinHttpQueryDataAvailable(), function,
                     line);
}

void Connection::AnalyzeErrReadData(DWORD error, const wchar_t *function, int line)
{
    LogTransferError(L"Korvex::Rpc::Connection::AnalyzeErrReadData", L"WinHttpReadData", _pwszServer, _nPort,
                     _wsRequestDetails, _wsFn, _nLine, error, GetMillisecsWinHttpReadData(), function, line);
}

void Connection::AnalyzeErrWriteData(DWORD error, const wchar_t *function, int line)
{
    LogTransferError(L"Korvex::Rpc::Connection::AnalyzeErrWriteData", L"WinHttpWriteData", _pwszServer, _nPort,
                     _wsRequestDetails, _wsFn, _nLine, error, GetMillisecsWinHttpWriteData(), function, line);
}

bool Connection::WriteToServer(DWORD doneBefore, const void *data, DWORD length, DWORD *written)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::WriteToServer";
    const BYTE *bytes = static_cast<const BYTE *>(data);
    DWORD total = 0;
    while (total < length) {
        const DWORD segment = length - total < _dwMaxWriteSize ? length - total : _dwMaxWriteSize;
        if (Util::IsTesting(L"ThrottleWinHTTPWrites")) {
            Sleep(500);
        }
        DWORD inSegment = 0;
        while (inSegment < segment) {
            DWORD now = 0;
            if (!WrapWinHttpWriteData(bytes + total + inSegment, segment - inSegment, &now, self, __LINE__) ||
                now == 0) {
                const DWORD error = GetLastError() ? GetLastError() : ERROR_WINHTTP_CONNECTION_ERROR;
                KVX_RPC_ERROR(self)(L"Total Bytes to write: %d", static_cast<int>(length));
                KVX_RPC_ERROR(self)(L"Byte written so far: %d", static_cast<int>(total + inSegment));
                KVX_RPC_ERROR(self)(L"Size of this segment: %d", static_cast<int>(segment));
                if (written) {
                    *written = total + inSegment;
                }
                throw WinHttpException(error, FALSE);
            }
            inSegment += now;
        }
        total += segment;
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::Detailed)(L"Byte written so far in current segment: %d",
                                                              static_cast<int>(inSegment));
        ProgTaskXferData(doneBefore + total);
    }
    if (written) {
        *written = total;
    }
    return true;
}

void Connection::WinHttpErrorToException(BOOL uninstallCallback)
{
    const DWORD error = GetLastError();
    if (uninstallCallback) {
        UninstallWinHttpCallback();
    }
    throw WinHttpException(error, IsSSLError(error));
}

BOOL Connection::IsSSLError(DWORD error)
{
    if ((error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || error == ERROR_WINHTTP_SECURE_FAILURE) &&
        !_bPastFirstRequest) {
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"first request, this is potentially an SSL mismatch.");
        return TRUE;
    }
    KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"[%d] is not an SSL mismatch code.", static_cast<int>(error));
    return FALSE;
}

DWORD Connection::CacheStatusCodeFromWinHttpHeaders()
{
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!_hRequest || !WrapWinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status,
                                               &size, nullptr)) {
        status = 0;
    }
    SetLastHttpStatusCode(status);
    if (status != HTTP_STATUS_OK) {
        KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)(L"Caching StatusCode %d", static_cast<int>(status));
    }
    return status;
}

bool Connection::QueryHeader(DWORD level, const wchar_t *name, std::wstring &value, DWORD *index, DWORD *error)
{
    value.clear();
    DWORD failure = ERROR_INVALID_HANDLE;
    if (_hRequest) {
        DWORD size = 0;
        DWORD sizingIndex = index ? *index : 0;
        if (WrapWinHttpQueryHeaders(level, name, WINHTTP_NO_OUTPUT_BUFFER, &size, index ? &sizingIndex : nullptr)) {
            if (index) {
                *index = sizingIndex;
            }
            return true;  // an empty value
        }
        failure = GetLastError();
        if (failure == ERROR_INSUFFICIENT_BUFFER) {
            std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
            size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
            if (WrapWinHttpQueryHeaders(level, name, text.data(), &size, index)) {
                text.resize(size / sizeof(wchar_t));
                value = std::move(text);
                return true;
            }
            failure = GetLastError();
        }
    }
    if (error) {
        *error = failure;
    }
    return false;
}

BOOL Connection::GenerateHeadersBuffer(BOOL requestHeaders, std::wstring &headers)
{
    const DWORD level = WINHTTP_QUERY_RAW_HEADERS_CRLF | (requestHeaders ? WINHTTP_QUERY_FLAG_REQUEST_HEADERS : 0);
    return QueryHeader(level, nullptr, headers) ? TRUE : FALSE;
}

}  // namespace Korvex::Rpc
