// Connection: the synchronous SOAP exchange (token and header context, the post, the answer as a
// DOM document, fault headers, retries) and the readers of the last answer's headers.
#include <cwchar>
#include <memory>
#include <new>

#include "Diagnostics/ErrorText.h"
#include "Logging/KVXLogging.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Requests/AdminAuthRequest.h"
#include "Requests/AuthRequest.h"
#include "Requests/ChangePasswordRequest.h"
#include "Requests/GetInfoRequest.h"
#include "Requests/NoOpRequest.h"
#include "Requests/SSOAuthRequest.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionSession.h"
#include "Rpc/Dom.h"
#include "Rpc/HttpAnswerParser.h"
#include "Rpc/NginxException.h"
#include "Rpc/Request.h"
#include "Rpc/ServiceFaultException.h"
#include "Rpc/UserAgent.h"
#include "Rpc/WinHttpException.h"
#include "ScopedInterface.h"
#include "Base/StringUtil.h"

namespace Korvex::Rpc {

namespace {

// Carries a SOAP request to the server and turns the answer into a document or an exception.
// SendRequestSynchronous owns the retry loop; each round passes through the password-hiding
// wrapper to SendRequestIntSynchronous, which has SendRequestIntCommon get a token, open the
// request and serialise the body, then sends it, reads the answer and repeats after HTTP
// authentication. Status and fault headers are judged before the body becomes a document. The
// rounds share the connection's request handle and number, so no other exchange may run on it once
// a request is open.
const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionExchange.cpp";

namespace LogBits = Util::LogBits;

#define KVX_CONN_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

// What fails an exchange whose answer could not be kept or read back.
constexpr DWORD kAnswerLost = ERROR_WINHTTP_INTERNAL_ERROR;
// Proxy selections: as Internet Explorer specifies, through a discovered auto-configuration URL.
constexpr DWORD kProxyAsInternetExplorer = 0x2;
constexpr DWORD kProxyDiscoveredAutoConfig = 0x10;

// Null matches nothing, not even another null. The ordinal comparison does not depend on the
// user's locale.
bool SameNoCase(const wchar_t *a, const wchar_t *b)
{
    return a && b && CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Code and text must both match; the code expected here is the DoS filter header's own name.
bool IsDoSFilter(const ServiceFaultException &fault)
{
    return SameNoCase(fault.FaultCode(), Connection::pwszDoSFilterHeader) &&
           SameNoCase(fault.ExcepText(), Connection::pwszDoSFilterUnavailable);
}

// A new array with the text, for callers that free with delete[].
wchar_t *NewCopy(const std::wstring &text)
{
    wchar_t *copy = new wchar_t[text.size() + 1];
    wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Copies the whole text or nothing. size counts characters with the terminator: 9 characters need
// a size of 10, because 9 >= 9 is refused.
bool CopyOut(const std::wstring &text, wchar_t *buffer, DWORD size)
{
    if (!buffer || text.size() >= size) {
        return false;
    }
    wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// dynamic_cast on a pointer gives null for an unrelated type, and classes derived from these two
// count as sign-ins as well.
bool Connection::IsSignIn(const Request &request)
{
    return dynamic_cast<const AuthRequest *>(&request) || dynamic_cast<const AdminAuthRequest *>(&request);
}

// The answer picks the HTTP header format and also decides in AddSoapHeaders whether redirects are
// turned off.
bool Connection::NeedsNoToken(const Request &request)
{
    // A sign-in with a token got elsewhere carries that token in its body.
    return IsSignIn(request) || dynamic_cast<const SSOAuthRequest *>(&request) ||
           dynamic_cast<const ChangePasswordRequest *>(&request);
}

// These requests never get the no-session node, even when the session asks for it.
bool Connection::KeepsSession(const Request &request)
{
    return dynamic_cast<const GetInfoRequest *>(&request) || dynamic_cast<const NoOpRequest *>(&request);
}

// The token goes into the SOAP document and into the returned HTTP header text. The document is
// changed here, so this has to run before it is serialised.
std::wstring Connection::EnsureAuthTokenAndNoSession(Request &request)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::EnsureAuthTokenAndNoSession";
    std::wstring header = m_pwszHttpHeaderFormat_NoAuthtoken;
    if (!NeedsNoToken(request)) {
        ConnectionSession *session = Session();
        if (!session) {
            KVX_RPC_ERROR(self)(L"No session of server '%s' gives a token: '%s' is not sent", _pwszServer,
                                request.CallName());
            // This code is neither a timeout, a name failure nor a secure failure, so
            // SendRequestSynchronous passes it on without a retry.
            throw WinHttpException(ERROR_WINHTTP_CANNOT_CONNECT, FALSE);
        }
        const wchar_t *token = session->AuthToken();
        if (!token || !*token) {
            KVX_RPC_ERROR(self)(L"The session of server '%s' has no token: '%s' is not sent", _pwszServer,
                                request.CallName());
            throw WinHttpException(ERROR_WINHTTP_CANNOT_CONNECT, FALSE);
        }
        request.SetAuthTokenNode(token);
        if (!KeepsSession(request) && session->SetNoSession()) {
            request.SetNoSessionNode();
        }
        header = m_pwszHttpHeaderFormat_WithAuthtoken;
        // Inserted as plain text, so a percent sign in the token has no effect. With "A=%s" and
        // "abc", find gives 2 and two characters are replaced: "A=abc". The format must contain
        // "%s"; otherwise find returns npos and replace throws std::out_of_range.
        header.replace(header.find(L"%s"), 2, token);
    }
    return header;
}

// Needs an open _hRequest, and comes before serialisation because it still adds the user agent
// node to the document.
void Connection::AddSoapHeaders(Request &request, const std::wstring &header)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::AddSoapHeaders";
    if (!NeedsNoToken(request)) {
        // WinHTTP would send the cookie on to wherever a redirect points: the caller sees the 302.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(_hRequest, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    }
    request.SetUserAgentNode(UserAgent::ForRequest(_lRequestNum, false).c_str());
    // A length of -1 lets WinHTTP measure the zero-terminated text itself.
    if (!WinHttpAddRequestHeaders(_hRequest, header.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD)) {
        const DWORD error = GetLastError();
        KVX_RPC_ERROR(self)(L"*%d* %s %s %ls", static_cast<int>(_lRequestNum), L"WinHttpAddRequestHeaders",
                            WinHTTPErrorToString(error), L"");
        throw WinHttpException(error, IsSSLError(error));
    }
}

// On return the caller owns a new[] buffer in *body. *length includes the terminator: 500 bytes of
// XML give 501, of which SendRequestIntSynchronous sends 500.
void Connection::SendRequestIntCommon(Request &request, const wchar_t *callName, char **body, DWORD *length)
{
    // The session is asked before this request opens: a sign-in or a GetInfo it starts runs its
    // own exchanges over this connection, which would close an open request and reuse its handle.
    const long number = _lRequestNum;
    const std::wstring header = EnsureAuthTokenAndNoSession(request);
    // Exchanges that the session ran for a token may have changed the number; the user agent and
    // the log lines below use this request's own.
    SetRequestNum(number);
    ConfigureConnection(callName, nullptr, FALSE);
    AddSoapHeaders(request, header);
    const std::wstring xml = Dom::Xml(request.GetDocument());
    // The first conversion only counts, since UTF-8 may need more bytes than there are characters.
    // Empty text skips it because the function treats a length of 0 as an error.
    const int bytes = xml.empty() ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, xml.data(), static_cast<int>(xml.size()), nullptr,
                                                        0, nullptr, nullptr);
    std::unique_ptr<char[]> utf8(new char[static_cast<size_t>(bytes) + 1]);
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, xml.data(), static_cast<int>(xml.size()), utf8.get(), bytes, nullptr, nullptr);
    }
    // With an explicit length the conversion writes no terminator, so it is added in the spare
    // byte.
    utf8[bytes] = '\0';

    LogStart(true);
    std::wstring headers;
    if (GenerateHeadersBuffer(TRUE, headers)) {
        LogAllHeaders(headers);
        TraceAllHeaders(headers, true);
    }
    // The body is logged before it is sent, so the password-hiding flag has to be set by now.
    LogBodyUTF8(utf8.get(), static_cast<size_t>(bytes));
    TraceBodyUTF8(utf8.get(), static_cast<size_t>(bytes), true);
    LogEnd(true);
    *length = static_cast<DWORD>(bytes) + 1;
    *body = utf8.release();
}

// Reads a spilled answer into one buffer that the caller frees with delete[]. A failed seek,
// allocation or read throws, so partial text is never returned.
char *Connection::ReadBack(IStream *stream, DWORD length)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::SendRequestIntSynchronous";
    LARGE_INTEGER start{};
    HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    std::unique_ptr<char[]> answer(SUCCEEDED(hr) ? new (std::nothrow) char[static_cast<size_t>(length) + 1] : nullptr);
    if (SUCCEEDED(hr) && !answer) {
        hr = E_OUTOFMEMORY;
    }
    DWORD total = 0;
    while (SUCCEEDED(hr) && total < length) {
        ULONG read = 0;
        // Read may deliver less than asked: for 10000 bytes at 4096 a call, total goes 4096, 8192,
        // 10000.
        hr = stream->Read(answer.get() + total, length - total, &read);
        // Success with no data would keep the loop running for ever, so it is turned into an
        // error.
        if (SUCCEEDED(hr) && read == 0) {
            KVX_RPC_ERROR(self)(L"it seems that it did not read all the data out from the stream");
            hr = STG_E_READFAULT;
        }
        total += read;
    }
    if (FAILED(hr)) {
        KVX_RPC_ERROR(self)(L"failed to readm, error code: %d", static_cast<int>(hr));
        throw WinHttpException(kAnswerLost, FALSE);
    }
    answer[length] = '\0';
    return answer.release();
}

// *answer is set only at the very end. If anything throws, the caller's pointer is unchanged and
// the holders free the buffers.
void Connection::SendRequestIntSynchronous(Request &request, char **answer, const wchar_t *callName)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::SendRequestIntSynchronous";
    SetRequestNum(InterlockedIncrement(&_lRqstsSent));
    char *sent = nullptr;
    DWORD sentLength = 0;
    SendRequestIntCommon(request, callName, &sent, &sentLength);
    // WinHTTP may read the body again until WinHttpReceiveResponse has finished, so it must live
    // past that call.
    std::unique_ptr<char[]> body(sent);
    WrapWinHttpSendRequest(nullptr, 0, body.get(), sentLength - 1, sentLength - 1, self, __LINE__);
    WrapWinHttpReceiveResponse(nullptr, self, __LINE__);
    _bPastFirstRequest = 1;

    char *read = nullptr;
    DWORD readLength = 0;
    IStream *spill = nullptr;
    bool spilled = false;
    if (!ReadResponseSynchronous(&read, &readLength, &spill, &spilled, true, true)) {
        throw WinHttpException(kAnswerLost, FALSE);
    }
    std::unique_ptr<char[]> received(read);
    if (spilled) {
        // The holder releases the stream even if ReadBack throws.
        Util::ScopedInterface<IStream> stream(spill);
        received.reset(ReadBack(stream.Get(), readLength));
    }
    body.reset();

    const DWORD status = CacheStatusCodeFromWinHttpHeaders();
    if (!Mapi::IsBESKVX()) {
        // A 401 is handled with argument 0 and a 407 with 1, and only a result of 1 repeats. The
        // repeat runs the whole method again, with a new request number and a newly built body,
        // until the status differs or the result is not 1.
        const bool repeat = (status == HTTP_STATUS_DENIED && DoHttpAuthentication(0) == 1) ||
                            (status == HTTP_STATUS_PROXY_AUTH_REQ && DoHttpAuthentication(1) == 1);
        if (repeat) {
            received.reset();
            SendRequestIntSynchronous(request, answer, callName);
            return;
        }
    }
    *answer = received.release();
}

// The holder clears the flag on return and on exception alike. Repeats for authentication run
// inside this scope, so their bodies are logged under the flag too.
void Connection::SendRequestIntSynchronousTryFinally(Request &request, char **answer)
{
    SetHidePasswordFlagForAuthRequests(request);
    struct ClearOnEveryWayOut {
        ~ClearOnEveryWayOut() { ClearHidePasswordFlagForAuthRequests(); }
    } clear;
    SendRequestIntSynchronous(request, answer, request.CallName());
}

// Once the text is converted it is freed and answer is null; after an earlier failure answer still
// points to it. The caller's delete[] is right in both cases.
bool Connection::LoadAnswerDocument(char *&answer, IXMLDOMDocument2 **document)
{
    // The text goes into the document's own string at once, and the UTF-8 copy is dropped before
    // the document is built: a large answer is held twice at most, not three times.
    const size_t bytes = answer ? strlen(answer) : 0;
    // MultiByteToWideChar takes the length as an int, so 2,147,483,647 bytes is the most it can be
    // given.
    if (bytes > 0x7FFFFFFF) {
        return false;
    }
    const int chars = bytes ? MultiByteToWideChar(CP_UTF8, 0, answer, static_cast<int>(bytes), nullptr, 0) : 0;
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(chars > 0 ? chars : 0));
    if (!text) {
        return false;
    }
    if (chars > 0) {
        MultiByteToWideChar(CP_UTF8, 0, answer, static_cast<int>(bytes), text, chars);
    }
    delete[] answer;
    answer = nullptr;
    Util::ScopedInterface<IXMLDOMDocument2> loaded;
    if (FAILED(Dom::CreateDocument(&loaded.m_pHeld)) || !loaded) {
        SysFreeString(text);
        return false;
    }
    // These settings must precede loadXML. With async off, parsing is finished when the call
    // returns; with externals off, it fetches no outside DTD or entity.
    loaded->put_async(VARIANT_FALSE);
    loaded->put_validateOnParse(VARIANT_FALSE);
    loaded->put_resolveExternals(VARIANT_FALSE);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    loaded->loadXML(text, &parsed);
    SysFreeString(text);
    *document = loaded.Get();
    // The caller owns the reference now; without this line the holder would release it on return.
    loaded.m_pHeld = nullptr;
    return true;
}

// Each kind of retry has its own limit: one proxy reset, one certificate retry and
// kDoSFilterRetries for the DoS filter. Every round runs the complete exchange again under a new
// request number.
void Connection::SendRequestSynchronous(Request &request, IXMLDOMDocument2 **answer, const wchar_t *function, int line)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::SendRequestSynchronous";
    const wchar_t *caller = function ? function : L"";
    KVXLogging::StripNamespace(caller);
    _wsFn = caller;
    _nLine = line;
    *answer = nullptr;
    int retries = kDoSFilterRetries;
    bool proxyReset = false;
    bool certRetried = false;
    for (;;) {
        try {
            char *raw = nullptr;
            SendRequestIntSynchronousTryFinally(request, &raw);
            std::unique_ptr<char[]> body(raw);
            const DWORD status = GetLastHttpStatusCode();
            // A 500 passes this test, so its fault headers are read below; a 502 throws without a
            // look at them.
            if (status > 500) {
                ThrowNginxException(status, function, line);
            }
            wchar_t *code = nullptr;
            wchar_t *message = nullptr;
            if (GetServiceFaultInfo(&code, &message)) {
                std::unique_ptr<wchar_t[]> codeHolder(code);
                std::unique_ptr<wchar_t[]> messageHolder(message);
                // Thrown inside the try, so the DoS filter handler below can catch it and repeat.
                throw ServiceFaultException(code, message, body.get());
            }
            // LoadAnswerDocument may free the text itself, so the smart pointer gives it up first.
            // The delete[] does nothing if the pointer has become null.
            char *text = body.release();
            const bool loaded = LoadAnswerDocument(text, answer);
            delete[] text;
            if (!loaded) {
                KVX_RPC_ERROR(self)(L"The answer of '%s' could not be made a document", _wsRequestDetails.c_str());
                throw WinHttpException(kAnswerLost, FALSE);
            }
            return;
        } catch (const WinHttpException &e) {
            const DWORD error = e.ExcepNum();
            const bool discoveredProxy =
                (_dwProxyFlags & kProxyAsInternetExplorer) && (_dwProxyFlags & kProxyDiscoveredAutoConfig);
            // Both proxy bits are needed: flags of 0x12 qualify, 0x2 alone does not.
            if ((error == ERROR_WINHTTP_TIMEOUT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED) && discoveredProxy &&
                !proxyReset) {
                KVX_CONN_COMMENT(L"Cached CURL might be out of date - resetting");
                proxyReset = true;
                ResetCachedAutoConfigUrl();
                continue;
            }
            // One retry per exchange: a trusted connection that fails again is not sent for ever.
            if (error == ERROR_WINHTTP_SECURE_FAILURE && !certRetried) {
                int retry = 0;
                // With TRUE as the last argument this either sets retry or throws an exception
                // with the certificate's data.
                HandleCertError(error, retry, TRUE);
                if (retry) {
                    certRetried = true;
                    continue;
                }
            }
            throw;
        } catch (const ServiceFaultException &fault) {
            if (!IsDoSFilter(fault)) {
                throw;
            }
            // Tested before it is decremented: a limit of 2, say, would allow two repeats, and the
            // third failure is thrown on.
            if (retries-- == 0) {
                KVX_RPC_ERROR(self)(L"ServiceFaultException: '%s': '%s', Max request retries reached.",
                                    fault.FaultCode(), fault.ExcepText());
                throw;
            }
            KVX_RPC_WARNING(self)(L"ServiceFaultException: '%s': '%s', retrying the request ...", fault.FaultCode(),
                                  fault.ExcepText());
            // Blocks the calling thread, which waits through all the repeats.
            Sleep(kDoSFilterRetryDelayMs);
        }
    }
}

// TRUE hands over two new[] strings for the caller to free; FALSE leaves both null, for no fault
// as well as for unreadable headers.
BOOL Connection::GetServiceFaultInfo(wchar_t **code, wchar_t **message)
{
    *code = nullptr;
    *message = nullptr;
    const wchar_t *const names[] = {pwszFaultCodeHeader, pwszFaultMessageHeader, pwszDoSFilterHeader};
    std::wstring values[3];
    bool present[3] = {};
    for (int i = 0; i < 3; ++i) {
        DWORD error = 0;
        present[i] = QueryHeader(WINHTTP_QUERY_CUSTOM, names[i], values[i], nullptr, &error);
        // A missing header is normal and leaves present false. Any other error gives up, as the
        // fault might then be read only in part.
        if (!present[i] && error != ERROR_WINHTTP_HEADER_NOT_FOUND) {
            KVX_RPC_ERROR(L"Korvex::Rpc::Connection::GetServiceFaultInfo")(L"WinHttpQueryHeaders(%ls) returned %s",
                                                                           names[i], WinHTTPErrorToString(error));
            return FALSE;
        }
    }
    std::wstring faultCode;
    std::wstring faultMessage;
    // An absent header is passed as null and not as empty text, so the parser can tell the two
    // apart.
    if (!HttpAnswerParser::FaultFromHeaders(present[0] ? values[0].c_str() : nullptr,
                                            present[1] ? values[1].c_str() : nullptr,
                                            present[2] ? values[2].c_str() : nullptr, faultCode, faultMessage)) {
        return FALSE;
    }
    // Held until the second copy exists: if that allocation throws, the first copy is freed and
    // both outputs stay null.
    std::unique_ptr<wchar_t[]> codeCopy(NewCopy(faultCode));
    *message = NewCopy(faultMessage);
    *code = codeCopy.release();
    return TRUE;
}

// Only a 302 counts, not a 301 or 307. A location that does not fit the buffer also gives FALSE.
BOOL Connection::GetRedirect(wchar_t *buffer, DWORD size)
{
    if (GetLastHttpStatusCode() != HTTP_STATUS_REDIRECT) {
        return FALSE;
    }
    std::wstring location;
    if (!QueryHeader(WINHTTP_QUERY_LOCATION, nullptr, location)) {
        return FALSE;
    }
    KVX_CONN_COMMENT(L"pLocation = %s", location.c_str());
    return CopyOut(location, buffer, size) ? TRUE : FALSE;
}

// The buffer keeps the whole location, whether or not a port is found in it. The reason only picks
// the log line.
unsigned Connection::GetRedirectPort(wchar_t *buffer, DWORD size)
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::GetRedirectPort";
    if (!GetRedirect(buffer, size)) {
        KVX_RPC_ERROR(self)(L"No redirect.");
        return 0;
    }
    HttpAnswerParser::Redirect why = HttpAnswerParser::Redirect::NoServerName;
    const unsigned port = HttpAnswerParser::RedirectPort(buffer, _pwszServer, why);
    switch (why) {
    case HttpAnswerParser::Redirect::Port:
        KVX_CONN_COMMENT(L"Redirect port = %d", static_cast<int>(port));
        break;
    case HttpAnswerParser::Redirect::NoServerName:
        KVX_RPC_ERROR(self)(L"No server name in the redirect string.");
        break;
    case HttpAnswerParser::Redirect::NoPort:
        KVX_RPC_ERROR(self)(L"No port on server name in the redirect string.");
        break;
    case HttpAnswerParser::Redirect::InvalidPort:
        KVX_RPC_ERROR(self)(L"No valid redirect port.");
        break;
    }
    return port;
}

// FALSE can also mean that a token was found but does not fit; later cookies are then not tried.
BOOL Connection::GetAuthToken(wchar_t *buffer, DWORD size)
{
    CacheStatusCodeFromWinHttpHeaders();
    // Every Set-Cookie of the answer: the auth cookie need not come first.
    DWORD index = 0;
    std::wstring cookie;
    std::wstring token;
    // index selects the next Set-Cookie on each call, and the guard ends the search after 64 of
    // them at the latest.
    for (int guard = 0; guard < 64 && QueryHeader(WINHTTP_QUERY_SET_COOKIE, nullptr, cookie, &index); ++guard) {
        if (HttpAnswerParser::AuthTokenFromSetCookie(cookie.c_str(), token)) {
            return CopyOut(token, buffer, size) ? TRUE : FALSE;
        }
    }
    return FALSE;
}

// Never returns. A null function name becomes an empty one before StripNamespace gets it.
void Connection::ThrowNginxException(DWORD status, const wchar_t *function, int line)
{
    const wchar_t *caller = function ? function : L"";
    KVXLogging::StripNamespace(caller);
    throw NginxException(status, caller, line, this);
}

}  // namespace Korvex::Rpc
