// Connection: asynchronous transfers. WinHTTP's status callback finds its transfer through a
// context id, never a pointer; the context ties the notifications to the connection (detached
// when the connection disconnects or dies) and to the stream the answer is written into. The
// last notification that leaves a finished context destroys it.
#include <map>
#include <memory>
#include <new>

#include "Diagnostics/ErrorText.h"
#include "KorvexTrace.h"
#include "Logging/KVXLogging.h"
#include "Rpc/BufferedStream.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/FilteredStream.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "Rpc/Request.h"
#include "Rpc/WinHttpException.h"
#include "Settings/TestMode.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionAsync.cpp";
const wchar_t kCallback[] = L"Korvex::Rpc::Connection::WinHttpCallback";
const wchar_t kContextMap[] = L"Korvex::Rpc::Connection::GetFromContextMap";

using Util::AutoCriticalSection;
namespace LogBits = Util::LogBits;

#define KVX_ASYNC_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

using SoapStream = FilteredStream<ISequentialStreamImpl, LF2CRLFOnRead<ISequentialStreamImpl, 1024>>;
using GetStream = BufferedStream<ISequentialStreamImpl, 1048576>;

// The notifications of an asynchronous request: redirect, headers, data, read and write
// completion, request error and send completion.
constexpr DWORD kAsyncFlags = WINHTTP_CALLBACK_FLAG_REDIRECT | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
                              WINHTTP_CALLBACK_FLAG_DATA_AVAILABLE | WINHTTP_CALLBACK_FLAG_READ_COMPLETE |
                              WINHTTP_CALLBACK_FLAG_WRITE_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                              WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE;
static_assert(kAsyncFlags == 0x7E4000, "the asynchronous notifications");
constexpr DWORD kNoProgress = 0xFFFFFFFF;
// A reader waits a little longer than WinHTTP's receive time-out, so that a stalled answer ends
// with WinHTTP's own error rather than with the reader's time-out.
constexpr DWORD kStreamWaitMarginMs = 5000;

std::map<DWORD, Connection::WinHttpCallbackContext *> g_CallbackContextMap;
Util::CriticalSection s_csCallbackContextMap;
volatile LONG g_lCallbackContextCount = 0;

void DestroyContext(Connection::WinHttpCallbackContext *context)
{
    delete[] context->requestBody;
    if (context->stream) {
        context->stream->ReleaseWriter();
    }
    delete context;
}

}  // namespace

DWORD Connection::CreateCallbackContext(WinHttpCallbackContext **context)
{
    WinHttpCallbackContext *made = new (std::nothrow) WinHttpCallbackContext;
    if (!made) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::CreateCallbackContext")(L"Failed to allocate callback context");
        throw WinHttpException(static_cast<DWORD>(E_FAIL), FALSE);
    }
    DWORD id = 0;
    {
        AutoCriticalSection lock(s_csCallbackContextMap);
        do {
            id = static_cast<DWORD>(InterlockedIncrement(&g_lCallbackContextCount));
        } while (id == 0 || g_CallbackContextMap.count(id));
        g_CallbackContextMap[id] = made;
    }
    KVX_ASYNC_COMMENT(L"Added callback context %d p:%x", static_cast<int>(id),
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(made)));
    *context = made;
    return id;
}

Connection::WinHttpCallbackContext *Connection::GetFromContextMap(DWORD id)
{
    if (id == 0) {
        return nullptr;
    }
    AutoCriticalSection lock(s_csCallbackContextMap);
    auto found = g_CallbackContextMap.find(id);
    if (found == g_CallbackContextMap.end()) {
        KVX_RPC_ERROR(kContextMap)(L"Callback context %d not found", static_cast<int>(id));
        return nullptr;
    }
    return found->second;
}

size_t Connection::CallbackContextCount()
{
    AutoCriticalSection lock(s_csCallbackContextMap);
    return g_CallbackContextMap.size();
}

void Connection::RemoveCallbackContext(DWORD *id)
{
    WinHttpCallbackContext *context = nullptr;
    {
        AutoCriticalSection lock(s_csCallbackContextMap);
        auto found = g_CallbackContextMap.find(*id);
        if (found == g_CallbackContextMap.end()) {
            KVX_RPC_ERROR(kContextMap)(L"Callback context %d not found", static_cast<int>(*id));
            return;
        }
        context = found->second;
        g_CallbackContextMap.erase(found);
    }
    KVX_ASYNC_COMMENT(L"Removing callback context %d p:%x", static_cast<int>(*id),
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(context)));
    {
        AutoCriticalSection lock(context->lock);
        if (context->connection && context->connection->_dwCallbackContextId == *id) {
            context->connection->_dwCallbackContextId = 0;
        }
    }
    DestroyContext(context);
    *id = 0;
}

Connection::WinHttpCallbackContext *Connection::PinContext(DWORD id)
{
    AutoCriticalSection lock(s_csCallbackContextMap);
    auto found = g_CallbackContextMap.find(id);
    if (found == g_CallbackContextMap.end()) {
        return nullptr;
    }
    InterlockedIncrement(&found->second->callbacksInProgress);
    return found->second;
}

void Connection::UnpinContext(WinHttpCallbackContext *context, DWORD id)
{
    if (InterlockedDecrement(&context->callbacksInProgress) != 0 || !context->finished) {
        return;
    }
    {
        // Pins are taken under the map lock: a context still idle here can be taken out.
        AutoCriticalSection lock(s_csCallbackContextMap);
        auto found = g_CallbackContextMap.find(id);
        if (found == g_CallbackContextMap.end() || found->second != context || context->callbacksInProgress != 0) {
            return;
        }
        g_CallbackContextMap.erase(found);
    }
    KVX_ASYNC_COMMENT(L"Removing callback context %d p:%x", static_cast<int>(id),
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(context)));
    {
        AutoCriticalSection lock(context->lock);
        if (context->connection && context->connection->_dwCallbackContextId == id) {
            context->connection->_dwCallbackContextId = 0;
        }
    }
    DestroyContext(context);
}

void Connection::DetachCallbackContext()
{
    const DWORD id = _dwCallbackContextId;
    if (!id) {
        return;
    }
    _dwCallbackContextId = 0;
    if (WinHttpCallbackContext *context = PinContext(id)) {
        {
            AutoCriticalSection detach(context->lock);
            context->connection = nullptr;
            // A reader of a transfer cut short learns it at once, not at its time-out.
            if (!context->finished && context->stream) {
                context->stream->Write(nullptr, ERROR_WINHTTP_OPERATION_CANCELLED, nullptr);
            }
            InterlockedExchange(&context->finished, 1);
        }
        UnpinContext(context, id);
    }
}

void Connection::InstallWinHttpCallback()
{
    DWORD flags = 0;
    if (_bCatchCertErrors) {
        flags |= WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    }
    // Trusted mode checks the certificate of every request before any of it is sent.
    if (_bSecure && !_bCatchCertErrors) {
        flags |= WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
    }
    if (_bAsynchronous) {
        flags |= kAsyncFlags;
    }
    DetachCallbackContext();
    if (!flags || !_hRequest) {
        return;
    }
    if (WinHttpSetStatusCallback(_hRequest, WinHttpCallback, flags, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD error = GetLastError();
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::InstallWinHttpCallback")(
            L"*%d* %s %s %ls", static_cast<int>(_lRequestNum), L"WinHttpSetStatusCallback", WinHTTPErrorToString(error),
            L"");
        throw WinHttpException(error, IsSSLError(error));
    }
    WinHttpCallbackContext *context = nullptr;
    _dwCallbackContextId = CreateCallbackContext(&context);
    context->connection = this;
}

void Connection::UninstallWinHttpCallback()
{
    if (!_dwCallbackContextId) {
        return;
    }
    if (_hRequest) {
        WinHttpSetStatusCallback(_hRequest, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    }
    DetachCallbackContext();
}

void CALLBACK Connection::WinHttpCallback(HINTERNET handle, DWORD_PTR contextValue, DWORD status, void *information,
                                          DWORD informationLength)
{
    g_logger.SetThreadName(L"HTTPCBCK", 1, 0, 0, L"");
    const DWORD id = static_cast<DWORD>(contextValue);
    WinHttpCallbackContext *context = id ? PinContext(id) : nullptr;
    if (!context) {
        KVX_RPC_ERROR(kCallback)(L"NULL callback context");
        return;
    }
    {
        AutoCriticalSection lock(context->lock);
        if (!context->connection) {
            KVX_ASYNC_COMMENT(L"Associated connection has been destructed, suppressing async callback");
            InterlockedExchange(&context->finished, 1);
        } else {
            context->connection->OnCallback(context, handle, status, information, informationLength);
        }
    }
    UnpinContext(context, id);
}

void Connection::OnCallback(WinHttpCallbackContext *context, HINTERNET handle, DWORD status, void *information,
                            DWORD informationLength)
{
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
        KVX_ASYNC_COMMENT(L"REDIRECT (%d) (%s)", static_cast<int>(informationLength),
                          information ? static_cast<const wchar_t *>(information) : L"Unknown");
        break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        Handle_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE(handle, _dwCallbackContextId, status, information,
                                                      informationLength);
        break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
        int sendResult = 1;
        ChkGotExpectedCert(sendResult);
        if (!sendResult) {
            // Nothing of the request may leave: the handle goes before its first byte.
            InterlockedExchange(&_bCertChkRefused, 1);
            if (_bAsynchronous) {
                StopWinHttpAsyncXfer(context, ERROR_WINHTTP_SECURE_FAILURE, nullptr, 0);
            }
            if (handle == _hRequest) {
                _hRequest = nullptr;
            }
            WinHttpCloseHandle(handle);
        }
        break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        KVX_ASYNC_COMMENT(L"HEADERS_AVAILABLE (%d)", static_cast<int>(informationLength));
        WinHttpAsyncReadHeader(context);
        context->bytesTransferred = 0;
        if (!WinHttpAsyncQueryData()) {
            StopWinHttpAsyncXfer(context, GetLastError(), nullptr, API_QUERY_DATA_AVAILABLE);
        }
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
        const DWORD available = information ? *static_cast<const DWORD *>(information) : 0;
        KVX_ASYNC_COMMENT(L"DATA_AVAILABLE (%d)", static_cast<int>(informationLength));
        if (available) {
            KVX_ASYNC_COMMENT(L"%d byte(s) available to read", static_cast<int>(available));
            if (!WinHttpAsyncReadData(available)) {
                StopWinHttpAsyncXfer(context, GetLastError(), nullptr, API_READ_DATA);
            }
        } else {
            KVX_ASYNC_COMMENT(L"No more data to read!");
            StopWinHttpAsyncXfer(context, 0, nullptr, 0);
        }
        break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        KVX_ASYNC_COMMENT(L"READ_COMPLETE (%d byte(s) read)", static_cast<int>(informationLength));
        if (informationLength > 0) {
            if (!WinHttpAsyncTransferData(context, static_cast<BYTE *>(information), informationLength)) {
                return;  // the connection let the transfer go while the piece was written
            }
            if (!context->finished && !WinHttpAsyncQueryData()) {
                StopWinHttpAsyncXfer(context, GetLastError(), nullptr, API_QUERY_DATA_AVAILABLE);
            }
        } else {
            delete[] static_cast<BYTE *>(information);
        }
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const auto *result = static_cast<const WINHTTP_ASYNC_RESULT *>(information);
        const DWORD error = result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        if (error == ERROR_WINHTTP_SECURE_FAILURE) {
            KVX_ASYNC_COMMENT(L"Async callback detected certificate issue");
        }
        StopWinHttpAsyncXfer(context, error, nullptr, result ? static_cast<DWORD>(result->dwResult) : 0);
        break;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: {
        KVX_ASYNC_COMMENT(L"SENDREQUEST_COMPLETE (%d)", static_cast<int>(informationLength));
        std::wstring headers;
        if (GenerateHeadersBuffer(TRUE, headers)) {
            LogAllHeaders(headers);
            TraceAllHeaders(headers, true);
        }
        LogEnd(true);
        LogStart(false);
        try {
            WrapWinHttpReceiveResponse(nullptr, kCallback, __LINE__);
            _bPastFirstRequest = 1;
        } catch (const WinHttpException &) {
            StopWinHttpAsyncXfer(context, GetLastError(), nullptr, API_RECEIVE_RESPONSE);
        }
        break;
    }
    default:
        KVX_RPC_ERROR(kCallback)(L"Unknown/unhandled callback - status %d given", static_cast<int>(status));
        break;
    }
}

void Connection::WinHttpAsyncReadHeader(WinHttpCallbackContext *context)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::WinHttpAsyncReadHeader";
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!_hRequest || !WrapWinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status,
                                               &size, nullptr)) {
        KVX_RPC_WARNING(self)(L"*%d* %s %s %ls", static_cast<int>(context->requestNumber),
                              L"WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE)", WinHTTPErrorToString(GetLastError()),
                              L"");
        status = 0;
    }
    SetLastHttpStatusCode(status);
    if (status > 399) {
        if (status == HTTP_STATUS_SERVER_ERROR) {
            KVX_RPC_WARNING(self)(L"Response Status error code: %d", static_cast<int>(status));
        } else {
            KVX_RPC_ERROR(self)(L"Response Status error code: %d", static_cast<int>(status));
        }
        if (status == HTTP_STATUS_NOT_FOUND && _pfnProgressCallback) {
            ReportProgress(kNoProgress, kNoProgress);
            return;
        }
    }
    std::wstring headers;
    if (GenerateHeadersBuffer(FALSE, headers)) {
        LogAllHeaders(headers);
        TraceAllHeaders(headers, false);
    }
    std::wstring length;
    DWORD error = 0;
    DWORD total = 0;
    if (QueryHeader(WINHTTP_QUERY_CONTENT_LENGTH, nullptr, length, nullptr, &error) && length.size() < 1024) {
        KVX_ASYNC_COMMENT(L"Content-length in http response header: %s", length.c_str());
        total = static_cast<DWORD>(wcstoul(length.c_str(), nullptr, 10));
        context->expectedLength = total;
        ReportProgress(kNoProgress, total);
    } else {
        KVX_ASYNC_COMMENT(L"WinHttpQueryHeaders(WINHTTP_QUERY_CONTENT_LENGTH) returned %s", WinHTTPErrorToString(error));
    }
    ProgTaskNewXferStarting(total);
}

BOOL Connection::WinHttpAsyncQueryData()
{
    return WrapWinHttpQueryDataAvailable(nullptr, L"Korvex::Rpc::Connection::WinHttpAsyncQueryData", __LINE__);
}

BOOL Connection::WinHttpAsyncReadData(DWORD available)
{
    if (Util::IsTesting(L"ThrottleWinHTTPReads")) {
        Sleep(500);
    }
    BYTE *buffer = new (std::nothrow) BYTE[available]();
    if (!buffer) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // The buffer comes back with READ_COMPLETE, which frees it.
    if (!WrapWinHttpReadData(buffer, available, nullptr, L"Korvex::Rpc::Connection::WinHttpAsyncReadData", __LINE__)) {
        const DWORD error = GetLastError();
        delete[] buffer;
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

bool Connection::WinHttpAsyncTransferData(WinHttpCallbackContext *context, BYTE *buffer, DWORD length)
{
    std::unique_ptr<BYTE[]> piece(buffer);
    gConnMgr.NotifyBytesReceived(length);
    LogBody(reinterpret_cast<const char *>(buffer), length, context->soap);
    ULONG written = 0;
    // The write may wait for the reader: meanwhile the connection may detach itself (and go), so
    // the context's lock is let go and the connection is not touched again unless still attached.
    context->lock.Leave();
    const HRESULT hr = context->stream ? context->stream->Write(buffer, length, &written) : E_FAIL;
    context->lock.Enter();
    if (!context->connection) {
        return false;
    }
    if (hr == E_STREAM_READER_GONE) {
        // Nobody reads the answer any more: the transfer ends and its request goes.
        KVX_ASYNC_COMMENT(L"The reader released the stream: ending the transfer");
        StopWinHttpAsyncXfer(context, ERROR_WINHTTP_OPERATION_CANCELLED, nullptr, 0);
        CloseRequest();
        return true;
    }
    if (FAILED(hr)) {
        KVX_RPC_WARNING(L"Korvex::Rpc::Connection::WinHttpAsyncTransferData")(
            L"Failed on ISequentialStream::Write, error code: %d", static_cast<int>(hr));
        return true;
    }
    context->bytesTransferred += length;
    ProgTaskXferData(context->bytesTransferred);
    if (_pfnProgressCallback) {
        ReportProgress(context->bytesTransferred, kNoProgress);
        KVX_ASYNC_COMMENT(L"progress: %ld", static_cast<long>(context->bytesTransferred));
    }
    return true;
}

void Connection::StopWinHttpAsyncXfer(WinHttpCallbackContext *context, DWORD error, int *finished, DWORD api)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::StopWinHttpAsyncXfer";
    if (context->finished) {
        return;
    }
    const DWORD now = GetTickCount();
    error = WinHttpError(error);
    if (error == 0 && context->expectedLength != kNoProgress && context->bytesTransferred < context->expectedLength) {
        // The connection closed before the length the answer announced: that is no success.
        KVX_RPC_ERROR(self)(L"Answer ended after %d of %d byte(s)", static_cast<int>(context->bytesTransferred),
                            static_cast<int>(context->expectedLength));
        error = ERROR_WINHTTP_CONNECTION_ERROR;
    }
    if (error == 0) {
        KVX_ASYNC_COMMENT(L"Total async file transfer time: %dms", static_cast<int>(now - _dwTickSendStart));
    } else if (error == ERROR_WINHTTP_SECURE_FAILURE) {
        KVX_ASYNC_COMMENT(L"Error code: %s", WinHTTPErrorToString(error));
    } else {
        switch (api) {
        case API_RECEIVE_RESPONSE:
            _dwTickReceiveEnd = now;
            AnalyzeErrReceiveResponse(error, self, __LINE__);
            break;
        case API_QUERY_DATA_AVAILABLE:
            _dwTickQueryEnd = now;
            AnalyzeErrQueryDataAvailable(error, self, __LINE__);
            break;
        case API_READ_DATA:
            _dwTickReadEnd = now;
            AnalyzeErrReadData(error, self, __LINE__);
            break;
        case API_WRITE_DATA:
            _dwTickWriteEnd = now;
            AnalyzeErrWriteData(error, self, __LINE__);
            break;
        case API_SEND_REQUEST:
            _dwTickSendEnd = now;
            AnalyzeErrSendRequest(error, self, __LINE__);
            break;
        default:
            break;
        }
        const struct {
            const wchar_t *label;
            DWORD tick;
        } ticks[] = {
            {L"Since WinHttpSendRequestStart:", _dwTickSendStart},
            {L"Since WinHttpSendRequestEnd:", _dwTickSendEnd},
            {L"Since WinHttpReceiveResponseStart:", _dwTickReceiveStart},
            {L"Since WinHttpReceiveResponseEnd:", _dwTickReceiveEnd},
            {L"Since WinHttpQueryDataAvailableStart:", _dwTickQueryStart},
            {L"Since WinHttpQueryDataAvailableEnd:", _dwTickQueryEnd},
            {L"Since WinHttpReadDataStart:", _dwTickReadStart},
            {L"Since WinHttpReadDataEnd:", _dwTickReadEnd},
            {L"Since WinHttpWriteDataStart:", _dwTickWriteStart},
            {L"Since WinHttpWriteDataEnd:", _dwTickWriteEnd},
        };
        for (const auto &tick : ticks) {
            if (tick.tick) {
                KVX_ASYNC_COMMENT(L"%-41s%ds", tick.label, static_cast<int>((now - tick.tick) / 1000));
            }
        }
    }
    LogEnd(false);
    if (_hRequest) {
        WinHttpSetStatusCallback(_hRequest, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    }
    if (context->stream) {
        if (error == ERROR_WINHTTP_SECURE_FAILURE && (GetCertIssuesBitmap() & 0x80000000)) {
            KVX_RPC_WARNING(self)(
                L"Detected asynchronous WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR -> converting "
                L"ERROR_WINHTTP_SECURE_FAILURE->ERROR_WINHTTP_CANNOT_CONNECT");
            error = ERROR_WINHTTP_CANNOT_CONNECT;
        }
        context->stream->Write(nullptr, error, nullptr);
    }
    SetLastWinHttpErrAsync(error);
    InterlockedExchange(&context->finished, 1);
    if (finished) {
        *finished = 1;
    }
    if (_pfnProgressCallback) {
        ReportProgress(kNoProgress, kNoProgress);
    }
}

template <class S>
void Connection::HandOutStream(WinHttpCallbackContext *context, HANDLE stopEvent, ISequentialStream **stream)
{
    S *made = new (std::nothrow) S(stopEvent, _dwReceiveTimeout + kStreamWaitMarginMs);
    ISequentialStream *caller = nullptr;
    if (!made || FAILED(made->QueryInterface(IID_ISequentialStream, reinterpret_cast<void **>(&caller)))) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::HandOutStream")(L"failed on ISequentialStreamImpl::QueryInterface()");
        if (made) {
            made->AddRef();
            made->Release();
        }
        RemoveCallbackContext(&_dwCallbackContextId);
        throw WinHttpException(static_cast<DWORD>(E_FAIL), FALSE);
    }
    made->AcquireWriter();
    context->stream = made;
    *stream = caller;
}

void Connection::SendRequestAsynchronous(Request &request, HANDLE stopEvent, ISequentialStream **stream,
                                         const wchar_t *function, int line)
{
    const wchar_t *caller = function ? function : L"";
    KVXLogging::StripNamespace(caller);
    _wsFn = caller;
    _nLine = line;
    *stream = nullptr;
    SetHidePasswordFlagForAuthRequests(request);
    struct ClearOnEveryWayOut {
        ~ClearOnEveryWayOut() { ClearHidePasswordFlagForAuthRequests(); }
    } clear;
    SendRequestIntAsynchronous(request, stopEvent, stream);
}

namespace {

// The caller's reference, given back when the send fails.
struct CallerStream {
    ISequentialStream *stream = nullptr;
    ~CallerStream()
    {
        if (stream) {
            stream->Release();
        }
    }
};

}  // namespace

void Connection::SendRequestIntAsynchronous(Request &request, HANDLE stopEvent, ISequentialStream **stream)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::SendRequestIntAsynchronous";
    if (!_bAsynchronous) {
        KVX_RPC_ERROR(self)(L"An asynchronous send needs an asynchronous connection");
        throw WinHttpException(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, FALSE);
    }
    SetRequestNum(InterlockedIncrement(&_lRqstsSent));
    char *sent = nullptr;
    DWORD sentLength = 0;
    SendRequestIntCommon(request, request.CallName(), &sent, &sentLength);
    std::unique_ptr<char[]> body(sent);
    WinHttpCallbackContext *context = GetFromContextMap(_dwCallbackContextId);
    if (!context) {
        throw WinHttpException(static_cast<DWORD>(E_FAIL), FALSE);
    }
    context->connection = this;
    context->requestBody = body.release();
    context->bodyLength = sentLength - 1;
    context->requestNumber = _lRequestNum;
    context->bytesTransferred = 0;
    context->soap = true;
    CallerStream held;
    HandOutStream<SoapStream>(context, stopEvent, &held.stream);
    WrapWinHttpSendRequest(nullptr, 0, context->requestBody, context->bodyLength, context->bodyLength, self, __LINE__);
    *stream = held.stream;
    held.stream = nullptr;
}

void Connection::DoGetAsynchronous(const wchar_t *headers, const wchar_t *path, HANDLE stopEvent,
                                   ISequentialStream **stream, PROGRESS_CALLBACK progress, const wchar_t *function,
                                   int line)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::DoGetAsynchronous";
    const wchar_t *caller = function ? function : L"";
    KVXLogging::StripNamespace(caller);
    _wsFn = caller;
    _nLine = line;
    *stream = nullptr;
    if (!_bAsynchronous) {
        KVX_RPC_ERROR(self)(L"An asynchronous GET needs an asynchronous connection");
        throw WinHttpException(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, FALSE);
    }
    SetRequestNum(InterlockedIncrement(&_lRqstsSent));
    if (progress) {
        _pfnProgressCallback = progress;
    }
    ConfigureConnection(nullptr, path, TRUE);
    LogStart(true);
    WinHttpCallbackContext *context = GetFromContextMap(_dwCallbackContextId);
    if (!context) {
        throw WinHttpException(static_cast<DWORD>(E_FAIL), FALSE);
    }
    context->connection = this;
    context->requestNumber = _lRequestNum;
    context->soap = false;
    CallerStream held;
    HandOutStream<GetStream>(context, stopEvent, &held.stream);
    WrapWinHttpSendRequest(headers, headers ? static_cast<DWORD>(-1) : 0, nullptr, 0, 0, self, __LINE__);
    *stream = held.stream;
    held.stream = nullptr;
}

}  // namespace Korvex::Rpc
