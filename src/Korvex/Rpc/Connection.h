// The HTTP(S) channel to the groupware server over WinHTTP: one session, one connect handle for
// the server and port, at most one request at a time. It carries the synchronous SOAP exchange
// (token, envelope, send, answer into memory or past 1 MB into a temporary file stream, fault
// headers, retries), the wrappers around every WinHTTP call with their timing, offline rule and
// error diagnosis, the logging of requests and answers with secrets masked, and progress.
//   Connection connection(L"Sync", L"mail.example.test", 443, TRUE, 2, nullptr, FALSE);
//   IXMLDOMDocument2 *answer = nullptr;
//   connection.SendRequestSynchronous(request, &answer, __FUNCTIONW__, __LINE__);  // throws RpcException
// Every connection registers itself with gConnMgr for its whole life. An exchange runs on the
// caller's thread, which must have initialised COM; a second exchange at the same time needs a
// clone.
#pragma once

#include <windows.h>
#include <winhttp.h>
#include <wincrypt.h>
#include <msxml2.h>
#include <objidl.h>

#include <string>

#include "Threading/CriticalSection.h"
#include "Logging/KorObj.h"
#include "KvxExports.h"
#include "Mapi/Fingerprint.h"
#include "Threading/SafeTlsValue.h"

namespace Korvex::Util {
class ProgressTask;
}

namespace Korvex::Rpc {

class ConnectionSession;
class ISequentialStreamImpl;
class Request;
class Rfc1876Helper;

// What a connection serves; purpose 4 lowers the level of cancellations and time-outs. The
// purpose picks the trust dialog's first sentence.
enum CONNECTION_PURPOSE {
    CONN_PURPOSE_GENERAL = 0,
    CONN_PURPOSE_SUBMIT = 1,
    CONN_PURPOSE_SYNC = 2,
    CONN_PURPOSE_GAL_SYNC = 3,
    CONN_PURPOSE_WAITSET = 4,
    CONN_PURPOSE_UPDATE_CHECK = 5,
};

// Download progress: bytes done and the total.
using PROGRESS_CALLBACK = void (*)(DWORD done, DWORD total);

// What the proxy set-up asks of the system and the profile. Tests put their own in: automatic
// discovery tries WPAD, which a test machine must not depend on.
struct ProxyEnvironment {
    BOOL (*getIEProxyConfig)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG *config);
    BOOL (*detectAutoProxyConfigUrl)(DWORD flags, LPWSTR *url);
    HRESULT (*readCachedUrl)(std::wstring &url);
    HRESULT (*writeCachedUrl)(const std::wstring &url);
    DWORD (*tickCount)();
};

// The client certificate chooser's selection record (CRYPTDLG's CERT_SELECT_STRUCT_W).
struct CertSelectStruct {
    DWORD dwSize;
    HWND hwndParent;
    HINSTANCE hInstance;
    LPCWSTR pTemplateName;
    DWORD dwFlags;
    LPCWSTR szTitle;
    DWORD cCertStore;
    HCERTSTORE *arrayCertStore;
    LPCSTR szPurposeOid;
    DWORD cCertContext;
    PCCERT_CONTEXT *arrayCertContext;
    LPARAM lCustData;
    UINT(WINAPI *pfnHook)(HWND, UINT, WPARAM, LPARAM);
    BOOL(WINAPI *pfnFilter)(PCCERT_CONTEXT, LPARAM, DWORD, DWORD);
    LPCWSTR szHelpFileName;
    DWORD dwHelpId;
    HCRYPTPROV hprov;
};
using CertSelectFunction = BOOL(WINAPI *)(CertSelectStruct *select);

class KVXRPC_API Connection : public Util::KorObj {
public:
    // Request header texts of a SOAP post, without and with the token cookie ("%s").
    static const wchar_t *const m_pwszHttpHeaderFormat_NoAuthtoken;
    static const wchar_t *const m_pwszHttpHeaderFormat_WithAuthtoken;
    // Answer headers that carry a fault, and the DoSFilter value that asks for a retry.
    static const wchar_t *const pwszFaultCodeHeader;
    static const wchar_t *const pwszFaultMessageHeader;
    static const wchar_t *const pwszDoSFilterHeader;
    static const wchar_t *const pwszDoSFilterUnavailable;

    // Answers above this many bytes go to a temporary file stream.
    static constexpr DWORD kMaxInMemoryAnswer = 1048576;
    static constexpr DWORD kDefaultTimeoutMs = 900000;
    static constexpr DWORD kMinConnectTimeoutMs = 60000;
    static constexpr DWORD kDefaultMaxWriteSize = 65536;
    // A DoSFilter fault is sent again this many times, this far apart.
    static constexpr int kDoSFilterRetries = 15;
    static constexpr DWORD kDoSFilterRetryDelayMs = 1000;

    Connection(const wchar_t *owner, const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
               const wchar_t *proxyServer, BOOL asynchronous);
    // A new connection to the same server (its owner label the source's text) with the source's
    // purpose, identifying text, SOAP path, current user and session.
    Connection(const Connection &other);
    Connection &operator=(const Connection &) = delete;
    virtual ~Connection();
    virtual Connection *CloneConnection() const;

    // The session the connection belongs to (not owned); its port replaces the connection's when
    // it is not 0. Null unbinds.
    void SetSession(ConnectionSession *session);
    // The session whose token and flags go with this connection's requests: its own, else the
    // global profile's when that serves this connection's server, else null.
    ConnectionSession *Session() const;

    // The whole synchronous exchange; the answer is a new document the caller releases. Throws
    // WinHttpException, NginxException (status above 500) or ServiceFaultException (fault headers).
    void SendRequestSynchronous(Request &request, IXMLDOMDocument2 **answer, const wchar_t *function, int line);
    // The fault carried in headers of the last answer; the strings belong to the caller (delete[]).
    BOOL GetServiceFaultInfo(wchar_t **code, wchar_t **message);
    // The Location of a 302 answer; the port it names for this server (0 when none); the token of
    // the answer's auth cookie. Sizes are in characters, terminator included.
    BOOL GetRedirect(wchar_t *buffer, DWORD size);
    unsigned GetRedirectPort(wchar_t *buffer, DWORD size);
    BOOL GetAuthToken(wchar_t *buffer, DWORD size);

    DWORD CacheStatusCodeFromWinHttpHeaders();
    [[noreturn]] void ThrowNginxException(DWORD status, const wchar_t *function, int line);
    void CloseRequest();
    void Disconnect();
    static void FreeBuff(char *buffer) { delete[] buffer; }

    void GetConnectionSettingsFromRegistry();
    // Seconds; -1 leaves a time-out as it is.
    void SetConnTimeouts(int connectSecs, int sendSecs, int receiveSecs);

    Util::ProgressTask *CreateProgressTask(int taskType, const wchar_t *text, int stepMinimum, int stepMaximum,
                                           bool countItems);
    void ReleaseProgressTask(int result, const wchar_t *messageKey);
    Util::ProgressTask *GetProgressTask();
    void SetSurrogateProgressTask(Util::ProgressTask *task) { _pSurrogateProgressTask = task; }
    void SetProgressCallback(PROGRESS_CALLBACK callback) { _pfnProgressCallback = callback; }

    // TRUE for an error that may mean HTTP spoken to an HTTPS port or back, while no answer has
    // yet been received in this process.
    static BOOL IsSSLError(DWORD error);

    // One transfer's tie between WinHTTP's notifications and its connection and stream; WinHTTP
    // knows it only by its id.
    struct WinHttpCallbackContext {
        Connection *connection = nullptr;
        Util::CriticalSection lock;
        char *requestBody = nullptr;
        DWORD bodyLength = 0;
        long requestNumber = 0;
        DWORD bytesTransferred = 0;
        // The answer's Content-Length; 0xFFFFFFFF when it gave none.
        DWORD expectedLength = 0xFFFFFFFF;
        ISequentialStreamImpl *stream = nullptr;  // the writer's reference
        volatile LONG callbacksInProgress = 0;
        bool soap = false;
        volatile LONG finished = 0;
    };
    static DWORD CreateCallbackContext(WinHttpCallbackContext **context);
    static WinHttpCallbackContext *GetFromContextMap(DWORD id);
    static void RemoveCallbackContext(DWORD *id);
    // Contexts alive (all transfers of the process).
    static size_t CallbackContextCount();
    static void CALLBACK WinHttpCallback(HINTERNET handle, DWORD_PTR context, DWORD status, void *information,
                                         DWORD informationLength);
    static void Handle_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE(HINTERNET request, DWORD_PTR context, DWORD status,
                                                             void *information, DWORD informationLength);

    // An asynchronous SOAP post: the answer's UTF-8 with bare LFs as CR LF, while it arrives.
    void SendRequestAsynchronous(Request &request, HANDLE stopEvent, ISequentialStream **stream,
                                 const wchar_t *function, int line);
    // An asynchronous GET: the raw bytes; the stream also offers IStream within the first 1 MB.
    void DoGetAsynchronous(const wchar_t *headers, const wchar_t *path, HANDLE stopEvent, ISequentialStream **stream,
                           PROGRESS_CALLBACK progress, const wchar_t *function, int line);

    // ---- Downloads and uploads.
    // One GET of the path with the given headers (may be null), retried once after a certificate
    // the user then trusted. The answer is a new[] buffer (zero-terminated, the caller deletes it)
    // with its size or, with the stream flag set, a temporary stream the caller releases. Throws
    // FileDownloadFaultException (300-499), NginxException (500 and above), ServiceFaultException
    // (fault headers) and WinHttpException.
    void DoGetSynchronous(const wchar_t *headers, const wchar_t *url, void **body, int *bodySize,
                          IStream **bodyStream, bool *bodyInStream, bool convertLineEnds, const wchar_t *caller,
                          int line);
    // A multipart upload of size bytes of the file (the file part's header: null for the
    // default); 1 with the answer (new[], the caller deletes it), 0 when it could not be sent.
    int DoPutSynchronous(wchar_t *authToken, IStream *file, unsigned size, wchar_t *url, char *filePartHeader,
                         void **answer, int *answerSize, const wchar_t *caller, int line);
    // Reads until count bytes are in; false when a read fails or the stream ends first.
    static bool ReadFromFileStream(IStream *stream, BYTE *buffer, DWORD count, DWORD *read);
    // The last answer was 401 with "negotiate" as its first WWW-Authenticate value.
    int TestForNegotiateChallenge();

    // ---- Proxies and HTTP authentication.
    static void SetTicksCURLDiscoveryFailure(DWORD ticks);
    static DWORD GetTicksCURLDiscoveryFailure();
    // The environment in use; setting one returns the previous.
    static ProxyEnvironment SetProxyEnvironment(const ProxyEnvironment &environment);
    static ProxyEnvironment DefaultProxyEnvironment();
    // Forgets every user name and password typed for a server or proxy.
    static void ForgetHttpCredentials();
    DWORD GetProxyFlags() const { return _dwProxyFlags; }
    DWORD GetProxyAccessType() const { return _proxyInfo.dwAccessType; }
    const wchar_t *GetProxyList() const { return _proxyInfo.lpszProxy; }
    const wchar_t *GetProxyBypass() const { return _proxyInfo.lpszProxyBypass; }
    const wchar_t *GetAutoConfigUrl() const { return _pwszAutoConfigUrl.c_str(); }
    BOOL IsProxyResolved() const { return _bProxyResolved; }

    // A test's stand-in for a failure of the network: when it answers an error for a request
    // about to be sent, the send fails with that error (null: none).
    using SendFaultHook = DWORD (*)(Connection &connection);
    static SendFaultHook SetSendFaultHook(SendFaultHook hook);
    static SendFaultHook SendFaultHookInUse();

    // Certificates.
    void SaveCertAndCalcFingerprint(HINTERNET request);
    void SetServerCert(PCCERT_CONTEXT certificate);
    static bool CalcCertFingerprint(PCCERT_CONTEXT certificate, Util::FINGERPRINT &fingerprint);
    // After a send failed with 12175: retry set when the certificate is (now) trusted; otherwise
    // with throwIfDenied the connection is disconnected and a WinHttpException thrown.
    void HandleCertError(DWORD error, int &retry, int throwIfDenied);
    void SetCertIssuesBitmap(DWORD issues);
    DWORD GetCertIssuesBitmap();
    void DumpServerCertStruct();
    // The client certificate chooser (null: CRYPTDLG's, bound at the call); the previous one.
    static CertSelectFunction SetCertSelector(CertSelectFunction selector);

    const wchar_t *GetRequestDetails() const { return _wsRequestDetails.c_str(); }
    const wchar_t *GetFn() const { return _wsFn.c_str(); }
    int GetLine() const { return _nLine; }
    DWORD GetLastWinHttpErr() const { return _dwLastWinHttpErr; }
    void SetLastWinHttpErr(DWORD error) { _dwLastWinHttpErr = error; }
    DWORD GetLastWinHttpErrAsync();
    void SetLastWinHttpErrAsync(DWORD error);
    DWORD GetLastHttpStatusCode();
    void SetLastHttpStatusCode(DWORD status);
    const wchar_t *GetServer() const { return _pwszServer; }
    void SetCurrentUser(const wchar_t *user);
    unsigned GetPort() const { return _nPort; }
    void SetPort(unsigned port) { _nPort = port; }
    BOOL IsSecure() const { return _bSecure; }
    BOOL IsAsynchronous() const { return _bAsynchronous; }
    void SetSSO(BOOL sso) { _bSSO = sso; }
    BOOL IsSSO() const { return _bSSO; }
    void SetNeedsCertAuth(BOOL needs) { _bNeedsCertAuth = needs; }
    void SetPurpose(CONNECTION_PURPOSE purpose) { _ePurpose = purpose; }
    CONNECTION_PURPOSE GetPurpose() const { return _ePurpose; }
    void SetTrusted(int trusted);
    BOOL IsTrusted() const { return _bTrusted; }
    void SetTrustable(int trustable);
    BOOL IsTrustable() const { return _bTrustable; }
    BOOL IsCatchCertErrors() const { return _bCatchCertErrors; }
    BOOL DoneTrustedConnCertChk() const { return _bDoneTrustedConnCertChk; }
    void SetCertTrustDlgAllowed(BOOL allowed);
    BOOL IsCertTrustDlgAllowed() const { return _bCertTrustDlgAllowed; }
    // Whether the server's port answers a TLS handshake, tried with WinHTTP's checks off over a
    // request that sends nothing (a plain connection that broke at once may have met a secure port).
    bool SpeaksTls();
    // A duplicate the caller frees, or null; the fingerprint is 20 bytes.
    PCCERT_CONTEXT GetServerCert();
    Util::FINGERPRINT GetServerCertFingerprint();
    void SetShouldLogBody(bool shouldLog) { _bShouldLogBody = shouldLog; }
    void SetAllowConnectEvenWhenOLOffline(bool allow);
    bool GetAllowConnectEvenWhenOLOffline();
    DWORD GetConnectTimeout() const { return _dwConnectTimeout; }
    DWORD GetSendTimeout() const { return _dwSendTimeout; }
    DWORD GetReceiveTimeout() const { return _dwReceiveTimeout; }
    DWORD GetMaxWriteSize() const { return _dwMaxWriteSize; }

    DWORD GetMillisecsWinHttpSendRequest() const { return _dwTickSendEnd - _dwTickSendStart; }
    DWORD GetMillisecsWinHttpReceiveResponse() const { return _dwTickReceiveEnd - _dwTickReceiveStart; }
    DWORD GetMillisecsWinHttpQueryDataAvailable() const { return _dwTickQueryEnd - _dwTickQueryStart; }
    DWORD GetMillisecsWinHttpReadData() const { return _dwTickReadEnd - _dwTickReadStart; }
    DWORD GetMillisecsWinHttpWriteData() const { return _dwTickWriteEnd - _dwTickWriteStart; }

protected:
    // The SOAP exchange's steps.
    // The token and no-session nodes from the session; gives the HTTP headers to add.
    std::wstring EnsureAuthTokenAndNoSession(Request &request);
    void AddSoapHeaders(Request &request, const std::wstring &header);
    void SendRequestIntCommon(Request &request, const wchar_t *callName, char **body, DWORD *length);
    void SendRequestIntSynchronous(Request &request, char **answer, const wchar_t *callName);
    void SendRequestIntSynchronousTryFinally(Request &request, char **answer);
    void SetHidePasswordFlagForAuthRequests(const Request &request);
    static void ClearHidePasswordFlagForAuthRequests();

    // Transport.
    void ConfigureConnection(const wchar_t *callName, const wchar_t *path, BOOL get);
    void StartWinHttpSess();
    // The answer of the open request: in memory (answer, its length; two zero bytes follow it) or,
    // past kMaxInMemoryAnswer, in a temporary stream that deletes itself on release (spill, spilled
    // true, length the bytes written). False, with nothing set, when it cannot be kept.
    bool ReadResponseSynchronous(char **answer, DWORD *length, IStream **spill, bool *spilled, bool lfToCrLf,
                                 bool logBody);
    bool WriteToServer(DWORD doneBefore, const void *data, DWORD length, DWORD *written);
    // A spilled answer read back whole into a new zero-terminated buffer; WinHttpException 12004
    // when it cannot be.
    char *ReadBack(IStream *stream, DWORD length);
    void WrapWinHttpSendRequest(const wchar_t *headers, DWORD headersLength, void *body, DWORD bodyLength,
                                DWORD totalLength, const wchar_t *function, int line);
    void WrapWinHttpReceiveResponse(void *reserved, const wchar_t *function, int line);
    BOOL WrapWinHttpQueryHeaders(DWORD level, const wchar_t *name, void *buffer, DWORD *size, DWORD *index);
    BOOL WrapWinHttpQueryDataAvailable(DWORD *available, const wchar_t *function, int line);
    BOOL WrapWinHttpReadData(void *buffer, DWORD size, DWORD *read, const wchar_t *function, int line);
    BOOL WrapWinHttpWriteData(const void *data, DWORD size, DWORD *written, const wchar_t *function, int line);
    void AnalyzeErrSendRequest(DWORD error, const wchar_t *function, int line);
    void AnalyzeErrReceiveResponse(DWORD error, const wchar_t *function, int line);
    void AnalyzeErrQueryDataAvailable(DWORD error, const wchar_t *function, int line);
    void AnalyzeErrReadData(DWORD error, const wchar_t *function, int line);
    void AnalyzeErrWriteData(DWORD error, const wchar_t *function, int line);
    [[noreturn]] void WinHttpErrorToException(BOOL uninstallCallback);
    // A header of the last answer (or of the request), sized first: false when it is absent or
    // cannot be read (the error, ERROR_WINHTTP_HEADER_NOT_FOUND when absent). With an index,
    // the next instance of a header that repeats.
    bool QueryHeader(DWORD level, const wchar_t *name, std::wstring &value, DWORD *index = nullptr,
                     DWORD *error = nullptr);
    BOOL GenerateHeadersBuffer(BOOL requestHeaders, std::wstring &headers);

    // Logging and traces; every text is masked first.
    void LogStart(bool request);
    void LogEnd(bool request);
    void LogBody(const char *body, size_t length, bool longBody);
    void LogBodyUTF8(const char *body, size_t length);
    void LogAllHeaders(const std::wstring &headers);
    void TraceBody(const char *body, size_t length, bool request, ULONG piece);
    void TraceBodyUTF8(const char *body, size_t length, bool request);
    void TraceAllHeaders(const std::wstring &headers, bool request);
    void SetRequestNum(long number) { _lRequestNum = number; }
    void ProgTaskNewXferStarting(DWORD total);
    void ProgTaskXferData(DWORD done);

    virtual BOOL IsTrustPeriodExpired();
    virtual BOOL SetCertAuthOptions();
    // The proxy option of the WinHTTP session from the selection (ConnectionProxy.cpp).
    virtual void InitProxySettings();
    void InitProxySettingsFromIEConfig();
    void GetCURL();
    virtual void FindProxyForUrl(const wchar_t *path);
    // Opens the session again when the resolved proxy is not the one it was opened with (a proxy
    // option on an open handle is not honoured by every WinHTTP); only between requests.
    void ApplySessionProxy();
    // Clears the cached auto-configuration address so that the next send discovers it again.
    virtual void ResetCachedAutoConfigUrl();
    // The credentials typed for this server, and for the proxy in use, on the open request.
    virtual void SetCredentials();
    // Target 0 the server, 1 the proxy: 1 when the user gave credentials and the exchange is to
    // be repeated.
    virtual int DoHttpAuthentication(DWORD target);
    // The credentials' keys: this connection's server, the proxy the session uses (empty: none).
    std::wstring ServerCredentialTarget() const;
    std::wstring ProxyCredentialTarget() const;
    // The GET's one attempt (ConnectionTransfer.cpp).
    void DoGetSynchronousIntNoRetry(const wchar_t *headers, const wchar_t *url, void **body, int *bodySize,
                                    IStream **bodyStream, bool *bodyInStream, bool convertLineEnds);
    virtual void InstallWinHttpCallback();
    virtual void UninstallWinHttpCallback();

    // Socket errors that some WinHTTPs pass through, as the WinHTTP errors they stand for.
    static DWORD WinHttpError(DWORD error);
    // The trusted-mode fingerprint check at the sending-request status.
    void ChkGotExpectedCert(int &sendResult);
    // After a secure failure that brought no certificate: reads it over a request that sends
    // nothing and works the issue bits out of its chain. True when a certificate was read.
    bool ProbeServerCert();
    // The certificate a fresh handshake with the server presents, read over a request with
    // WinHTTP's checks off that sends nothing of any request of the connection; null when none.
    PCCERT_CONTEXT FetchServerCertUnchecked();
    // The held certificate is the trusted one, within the trust period (logged when not).
    bool HoldsTrustedCert();
    // Trusted mode: false when the server now presents another certificate than the trusted one.
    bool TrustedCertBeforeSend();
    static DWORD IssuesFromChain(PCCERT_CONTEXT certificate, const wchar_t *server);
    void LogCertIssues(DWORD issues);
    // The asynchronous steps.
    void SendRequestIntAsynchronous(Request &request, HANDLE stopEvent, ISequentialStream **stream);
    void WinHttpAsyncReadHeader(WinHttpCallbackContext *context);
    BOOL WinHttpAsyncQueryData();
    BOOL WinHttpAsyncReadData(DWORD available);
    // False when the connection let the transfer go meanwhile (it must not be touched then).
    bool WinHttpAsyncTransferData(WinHttpCallbackContext *context, BYTE *buffer, DWORD length);
    void StopWinHttpAsyncXfer(WinHttpCallbackContext *context, DWORD error, int *finished, DWORD api);
    void OnCallback(WinHttpCallbackContext *context, HINTERNET handle, DWORD status, void *information,
                    DWORD informationLength);
    // A running transfer's later notifications find no connection and finish its context.
    void DetachCallbackContext();
    // A context held against its destruction while a notification (or a detach) works on it.
    static WinHttpCallbackContext *PinContext(DWORD id);
    static void UnpinContext(WinHttpCallbackContext *context, DWORD id);
    // Creates the answer stream and hands out the caller's reference; the context keeps its own.
    template <class S>
    void HandOutStream(WinHttpCallbackContext *context, HANDLE stopEvent, ISequentialStream **stream);

    friend class Rfc1876Helper;

    static DWORD m_cConnections;
    static long _lRqstsSent;
    static int _bPastFirstRequest;
    static Util::SafeTlsValue m_bTlsHidePasswordFlag;

    const wchar_t *_pwszSoapPath;
    std::wstring _wsRequestDetails;
    std::wstring _wsFn;
    int _nLine = 0;
    DWORD _dwLastWinHttpErr = 0xFFFFFFFF;
    Util::CriticalSection _csLastWinHttpErrAsync;
    DWORD _dwLastWinHttpErrAsync = 0;
    Util::CriticalSection _csLastHttpStatusCode;
    DWORD _dwLastHttpStatusCode = 0;
    int _nConnNum = 0;
    long _lRequestNum = 0;
    wchar_t *_pwszServer = nullptr;
    wchar_t *_pwszCurrentUser = nullptr;
    unsigned _nPort = 0;
    BOOL _bSecure = FALSE;
    BOOL _bAsynchronous = FALSE;
    BOOL _bSSO = FALSE;
    BOOL _bNeedsCertAuth = FALSE;
    CONNECTION_PURPOSE _ePurpose = CONN_PURPOSE_GENERAL;
    BOOL _bTrusted = FALSE;
    BOOL _bTrustable = TRUE;
    BOOL _bCatchCertErrors = FALSE;
    BOOL _bDoneTrustedConnCertChk = FALSE;
    BOOL _bCertTrustDlgAllowed = TRUE;
    DWORD _dwCertIssuesBitmap = 0;
    Util::CriticalSection _csCertIssues;
    PCCERT_CONTEXT _pServerCert = nullptr;
    Util::FINGERPRINT _fpServerCert = {};
    Util::CriticalSection _csServerCert;
    DWORD _dwProxyFlagsConfigured = 0;
    wchar_t *_pwszProxyServer = nullptr;
    DWORD _dwProxyFlags = 0;
    std::wstring _pwszAutoConfigUrl;
    BOOL _bProxyResolved = TRUE;
    WINHTTP_PROXY_INFO _proxyInfo = {};
    // What the session handle was opened with.
    DWORD _dwSessionAccess = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::wstring _wsSessionProxy;
    std::wstring _wsSessionBypass;
    HINTERNET _hSession = nullptr;
    HINTERNET _hConnect = nullptr;
    HINTERNET _hRequest = nullptr;
    DWORD _dwConnectTimeout = kDefaultTimeoutMs;
    DWORD _dwSendTimeout = kDefaultTimeoutMs;
    DWORD _dwReceiveTimeout = kDefaultTimeoutMs;
    DWORD _dwMaxWriteSize = kDefaultMaxWriteSize;
    DWORD _dwTickSendStart = 0, _dwTickSendEnd = 0;
    DWORD _dwTickReceiveStart = 0, _dwTickReceiveEnd = 0;
    DWORD _dwTickQueryStart = 0, _dwTickQueryEnd = 0;
    DWORD _dwTickReadStart = 0, _dwTickReadEnd = 0;
    DWORD _dwTickWriteStart = 0, _dwTickWriteEnd = 0;
    Util::ProgressTask *_pProgressTask = nullptr;
    Util::ProgressTask *_pSurrogateProgressTask = nullptr;
    PROGRESS_CALLBACK _pfnProgressCallback = nullptr;
    Rfc1876Helper *_pRfc1876Helper = nullptr;
    DWORD _dwCallbackContextId = 0;
    // The fingerprint check refused the request at the sending-request status.
    volatile LONG _bCertChkRefused = 0;
    Util::CriticalSection _csAllowConnectOffline;
    bool _bAllowConnectEvenWhenOLOffline = false;
    bool _bShouldLogBody = true;
    ConnectionSession *_pSession = nullptr;

private:
    void InitConn(const wchar_t *owner, const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
                  const wchar_t *proxyServer, BOOL asynchronous);
    void SetIdentifyingText(const wchar_t *owner);
    // The time-outs on a handle: WinHTTP's four, and the wait for the answer's headers.
    void ApplyTimeouts(HINTERNET handle, bool request);
    // The offline and trust-period rules before a send, receive, read or write; true to go on.
    bool OfflineRefuses();
    // "*%d* %s %s %ls" for a set-up call that failed.
    void LogSetupError(const wchar_t *function, DWORD error);
    bool ShouldLogHttp() const;
    // A trace session takes the bodies and headers of server calls.
    static bool ShouldTrace();
    bool HidesDeviceId() const;
    // Texts already masked.
    void LogMaskedBody(const std::string &shown, bool cut);
    void TraceMaskedBody(const std::string &shown, bool request, ULONG piece);
    // Sign-ins (user and administrator) carry a password and no token; so does a password change.
    static bool IsSignIn(const Request &request);
    static bool NeedsNoToken(const Request &request);
    // Requests that never ask for no session.
    static bool KeepsSession(const Request &request);

    void ReportProgress(DWORD done, DWORD total);
    bool LoadAnswerDocument(char *&answer, IXMLDOMDocument2 **document);
};

}  // namespace Korvex::Rpc
