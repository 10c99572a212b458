// Connection: downloads (a GET into memory or a temporary stream) and multipart uploads with their
// answer, and the negotiate-challenge test of single sign-on.
#include <cstring>
#include <memory>
#include <string>

#include "Diagnostics/ErrorText.h"
#include "KorvexTrace.h"
#include "Logging/KVXLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/Connection.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/Rfc1876Helper.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/WinHttpException.h"
#include "ScopedInterface.h"
#include "Settings/TestMode.h"
#include "Ui/UiSeam.h"
#include "Environment/OutlookEnvironment.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionTransfer.cpp";

namespace LogBits = Util::LogBits;

#define KVX_XFER_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)
#define KVX_HTTP_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::Http)

// What a download holds until it is handed over or dropped.
struct HeldAnswer {
    std::unique_ptr<char[]> buffer;
    DWORD length = 0;
    Util::ScopedInterface<IStream> stream;
    bool inStream = false;
};

void StoreCaller(std::wstring &fn, int &lineOut, const wchar_t *caller, int line)
{
    const wchar_t *name = caller ? caller : L"";
    KVXLogging::StripNamespace(name);
    fn = name;
    lineOut = line;
}

}  // namespace

bool Connection::ReadFromFileStream(IStream *stream, BYTE *buffer, DWORD count, DWORD *read)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::ReadFromFileStream";
    DWORD total = 0;
    bool ok = true;
    while (total < count) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer + total, count - total, &got);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(self)(L"iStream->Read failed, Error Code: %d", static_cast<int>(hr));
            ok = false;
            break;
        }
        if (got == 0) {
            // The stream ended before the announced size: nothing more will come.
            KVX_RPC_ERROR(self)(L"iStream->Read ended after %u of %u bytes", static_cast<unsigned>(total),
                                static_cast<unsigned>(count));
            ok = false;
            break;
        }
        total += got;
    }
    if (read) {
        *read = total;
    }
    return ok;
}

void Connection::DoGetSynchronousIntNoRetry(const wchar_t *headers, const wchar_t *url, void **body, int *bodySize,
                                            IStream **bodyStream, bool *bodyInStream, bool convertLineEnds)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::DoGetSynchronousIntNoRetry";
    for (;;) {
        *body = nullptr;
        *bodySize = 0;
        *bodyStream = nullptr;
        *bodyInStream = false;
        SetRequestNum(InterlockedIncrement(&_lRqstsSent));
        ConfigureConnection(nullptr, url, TRUE);
        if (_hRequest) {
            // A redirect is the caller's to see (sign-in by certificate reads it), and a cookie
            // in the headers must not follow it elsewhere.
            DWORD disable = WINHTTP_DISABLE_REDIRECTS;
            WinHttpSetOption(_hRequest, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
        }
        LogStart(true);
        if (headers && *headers) {
            LogAllHeaders(headers);
            TraceAllHeaders(headers, true);
        }
        LogEnd(true);
        WrapWinHttpSendRequest(headers && *headers ? headers : nullptr, headers && *headers ? static_cast<DWORD>(-1) : 0,
                               nullptr, 0, 0, self, __LINE__);
        WrapWinHttpReceiveResponse(nullptr, self, __LINE__);
        _bPastFirstRequest = 1;

        HeldAnswer held;
        char *read = nullptr;
        if (!ReadResponseSynchronous(&read, &held.length, &held.stream.m_pHeld, &held.inStream, convertLineEnds,
                                     true)) {
            throw WinHttpException(ERROR_WINHTTP_INTERNAL_ERROR, FALSE);
        }
        held.buffer.reset(read);

        wchar_t *code = nullptr;
        wchar_t *message = nullptr;
        if (GetServiceFaultInfo(&code, &message)) {
            std::unique_ptr<wchar_t[]> codeHolder(code);
            std::unique_ptr<wchar_t[]> messageHolder(message);
            throw ServiceFaultException(code, message, held.inStream ? "" : held.buffer.get());
        }
        const DWORD status = CacheStatusCodeFromWinHttpHeaders();
        if (status == 0) {
            const DWORD error = GetLastError() ? GetLastError() : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
            KVX_RPC_ERROR(self)(L"*%d* %s %s %ls", static_cast<int>(_lRequestNum), L"WinHttpQueryHeaders",
                                WinHTTPErrorToString(error), L"");
            throw WinHttpException(error, IsSSLError(error));
        }
        if (!Mapi::IsBESKVX() && !_bSSO &&
            ((status == HTTP_STATUS_DENIED && DoHttpAuthentication(0) == 1) ||
             (status == HTTP_STATUS_PROXY_AUTH_REQ && DoHttpAuthentication(1) == 1))) {
            continue;
        }
        if (held.inStream) {
            *bodyStream = held.stream.Get();
            held.stream.m_pHeld = nullptr;
            *bodyInStream = true;
            *bodySize = static_cast<int>(held.length);
        } else {
            *bodySize = static_cast<int>(held.length);
            *body = held.buffer.release();
        }
        return;
    }
}

void Connection::DoGetSynchronous(const wchar_t *headers, const wchar_t *url, void **body, int *bodySize,
                                  IStream **bodyStream, bool *bodyInStream, bool convertLineEnds, const wchar_t *caller,
                                  int line)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::DoGetSynchronous";
    StoreCaller(_wsFn, _nLine, caller, line);
    bool retried = false;
    for (;;) {
        try {
            DoGetSynchronousIntNoRetry(headers, url, body, bodySize, bodyStream, bodyInStream, convertLineEnds);
        } catch (const WinHttpException &e) {
            if (e.ExcepNum() != ERROR_WINHTTP_SECURE_FAILURE) {
                throw;
            }
            if (retried) {
                KVX_RPC_ERROR(self)(L"Already retried");
                throw;
            }
            KVX_RPC_ERROR(self)(L"SendRequest failed with error %d '%ls'", static_cast<int>(e.ExcepNum()),
                                WinHTTPErrorToString(e.ExcepNum()));
            SaveCertAndCalcFingerprint(_hRequest);
            int retry = 0;
            HandleCertError(ERROR_WINHTTP_SECURE_FAILURE, retry, TRUE);
            if (!retry) {
                throw;
            }
            retried = true;
            continue;
        }
        const DWORD status = GetLastHttpStatusCode();
        if (status < 300) {
            return;
        }
        std::string text;
        if (*bodyInStream) {
            (*bodyStream)->Release();
            *bodyStream = nullptr;
            *bodyInStream = false;
        } else {
            text = *body ? static_cast<const char *>(*body) : "";
            delete[] static_cast<char *>(*body);
            *body = nullptr;
        }
        *bodySize = 0;
        if (status >= 500) {
            ThrowNginxException(status, caller, line);
        }
        if (status == HTTP_STATUS_REDIRECT) {
            KVX_RPC_WARNING(self)(L"HTTP_STATUS_REDIRECT");
        } else {
            KVX_RPC_ERROR(self)(L"HTTP status code=%d", static_cast<int>(status));
        }
        throw FileDownloadFaultException(status, text.c_str());
    }
}

int Connection::DoPutSynchronous(wchar_t *authToken, IStream *file, unsigned size, wchar_t *url, char *filePartHeader,
                                 void **answer, int *answerSize, const wchar_t *caller, int line)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::DoPutSynchronous";
    *answer = nullptr;
    *answerSize = 0;
    StoreCaller(_wsFn, _nLine, caller, line);
    if (Util::IsTesting(L"PausePreDoPutSynchronous")) {
        Util::UiSeam::ShowMessageBox(Util::FindClientWindow(), L"Click OK to Upload File", L"PausePreDoPutSynchronous",
                                     MB_OK);
    }
    SetRequestNum(InterlockedIncrement(&_lRqstsSent));
    LogStart(true);
    KVX_HTTP_COMMENT(L"Url = %s", url ? url : L"");
    KVX_HTTP_COMMENT(L"FilePreamble: %S", filePartHeader ? filePartHeader : Rfc1876Helper::m_pszContent_FilePreamble);
    KVX_HTTP_COMMENT(L"Original file contents with length of %d bytes:", static_cast<int>(size));
    if (!_pRfc1876Helper->DoPutSynchronous(authToken, file, size, url, filePartHeader)) {
        return 0;
    }
    LogEnd(true);
    _bPastFirstRequest = 1;
    char *read = nullptr;
    DWORD length = 0;
    IStream *spill = nullptr;
    bool spilled = false;
    if (!ReadResponseSynchronous(&read, &length, &spill, &spilled, false, true)) {
        return 0;
    }
    std::unique_ptr<char[]> received(read);
    if (spilled) {
        KVX_RPC_ERROR(self)(L"unimplemented yet, fix me please, the response data is on harddisk rather than in "
                            L"memory buffer");
        spill->Release();
        return 0;
    }
    const DWORD status = GetLastHttpStatusCode();
    if (status >= 500) {
        received.reset();
        ThrowNginxException(status, caller, line);
    }
    wchar_t *code = nullptr;
    wchar_t *message = nullptr;
    if (GetServiceFaultInfo(&code, &message)) {
        std::unique_ptr<wchar_t[]> codeHolder(code);
        std::unique_ptr<wchar_t[]> messageHolder(message);
        throw ServiceFaultException(code, message, received.get());
    }
    *answerSize = static_cast<int>(length);
    *answer = received.release();
    return 1;
}

int Connection::TestForNegotiateChallenge()
{
    if (GetLastHttpStatusCode() != HTTP_STATUS_DENIED) {
        return 0;
    }
    std::wstring value;
    DWORD index = 0;
    if (!QueryHeader(WINHTTP_QUERY_WWW_AUTHENTICATE, nullptr, value, &index)) {
        return 0;
    }
    if (value.size() >= 2048) {
        value.resize(2047);
    }
    KVX_XFER_COMMENT(L"pAuth = %s", value.c_str());
    return CompareStringOrdinal(value.c_str(), -1, L"negotiate", -1, TRUE) == CSTR_EQUAL ? 1 : 0;
}

}  // namespace Korvex::Rpc
