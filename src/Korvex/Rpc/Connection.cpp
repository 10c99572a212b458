// Connection: construction, settings, the session it belongs to, opening the session and each
// request, closing and progress tasks.
#include "Rpc/Connection.h"

#include <cwchar>

#include "Threading/AutoCriticalSection.h"
#include "Diagnostics/ErrorText.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Ui/Progress/ProgressMonitorDlg.h"
#include "Ui/Progress/ProgressTask.h"
#include "Settings/RegUtil.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/ConnectionSession.h"
#include "Rpc/Rfc1876Helper.h"
#include "Rpc/UserAgent.h"
#include "Rpc/WinHttpException.h"
#include "Base/StringUtil.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\Connection.cpp";

using Util::AutoCriticalSection;
namespace LogBits = Util::LogBits;

#define KVX_CONN_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

const wchar_t kSoapPath[] = L"/service/soap";
// The path a proxy is looked up for when a post names none.
const wchar_t kProxyLookupPath[] = L"/service/soap/";

// Open flags of every request: no escaping of path or query, no cached answer.
constexpr DWORD kOpenRequestFlags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | WINHTTP_FLAG_REFRESH;
// What a trusted server's certificate may get away with: unknown CA, wrong usage, wrong name, dates.
constexpr DWORD kTrustedSecurityFlags = 0x3300;

struct TimeoutValue {
    const wchar_t *name;
    DWORD Connection::*member;
};

}  // namespace

const wchar_t *const Connection::m_pwszHttpHeaderFormat_NoAuthtoken =
    L"Content-Type: application/soap+xml; charset=utf-8";
const wchar_t *const Connection::m_pwszHttpHeaderFormat_WithAuthtoken =
    L"Cookie: KX_AUTH_TOKEN=%s\r\nContent-Type: application/soap+xml; charset=utf-8";
const wchar_t *const Connection::pwszFaultCodeHeader = L"X-Korvex-Fault-Code";
const wchar_t *const Connection::pwszFaultMessageHeader = L"X-Korvex-Fault-Message";
const wchar_t *const Connection::pwszDoSFilterHeader = L"DoSFilter";
const wchar_t *const Connection::pwszDoSFilterUnavailable = L"unavailable";

DWORD Connection::m_cConnections = 0;
long Connection::_lRqstsSent = 0;
int Connection::_bPastFirstRequest = 0;
Util::SafeTlsValue Connection::m_bTlsHidePasswordFlag;

Connection::Connection(const wchar_t *owner, const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
                       const wchar_t *proxyServer, BOOL asynchronous)
    : KorObj(this), _pwszSoapPath(kSoapPath)
{
    InitConn(owner, server, port, secure, proxyFlags, proxyServer, asynchronous);
}

Connection::Connection(const Connection &other) : KorObj(this), _pwszSoapPath(kSoapPath)
{
    InitConn(other.GetIdText(), other._pwszServer, other._nPort, other._bSecure, other._dwProxyFlagsConfigured,
             other._pwszProxyServer, other._bAsynchronous);
    _ePurpose = other._ePurpose;
    SetIdText(other.IdText());
    _pwszSoapPath = other._pwszSoapPath;
    SetCurrentUser(other._pwszCurrentUser);
    _pSession = other._pSession;
}

Connection::~Connection()
{
    Disconnect();
    delete _pRfc1876Helper;
    _pRfc1876Helper = nullptr;
    Util::SafeDelete(_pwszServer);
    Util::SafeDelete(_pwszCurrentUser);
    Util::SafeDelete(_pwszProxyServer);
    {
        AutoCriticalSection lock(_csServerCert);
        if (_pServerCert) {
            CertFreeCertificateContext(_pServerCert);
            _pServerCert = nullptr;
        }
    }
    gConnMgr.UnregisterConnection(this);
}

Connection *Connection::CloneConnection() const
{
    return new Connection(*this);
}

void Connection::InitConn(const wchar_t *owner, const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
                          const wchar_t *proxyServer, BOOL asynchronous)
{
    _bSecure = secure ? TRUE : FALSE;
    _bAsynchronous = asynchronous ? TRUE : FALSE;
    SetCertTrustDlgAllowed(TRUE);
    SetTrustable(TRUE);
    _dwProxyFlagsConfigured = proxyFlags;
    _dwProxyFlags = proxyFlags;
    if (_bAsynchronous) {
        KVX_CONN_COMMENT(L"Initialising ASYNCHRONOUS connection");
    }

    _nConnNum = static_cast<int>(++m_cConnections);
    SetIdentifyingText(owner);
    gConnMgr.RegisterConnection(this);

    Util::CopyString(_pwszServer, server ? server : L"");
    _nPort = port;
    ConnectionSession *global = ConnectionSession::Global();
    if (global && global->Serves(_pwszServer) && global->Port() != 0) {
        _nPort = global->Port();
    }
    KVX_CONN_COMMENT(L"%s:%d useSSL(%d)", _pwszServer, static_cast<int>(port), _bSecure);
    Util::CopyString(_pwszProxyServer, proxyServer);
    _pRfc1876Helper = new Rfc1876Helper(*this);

    GetConnectionSettingsFromRegistry();
}

void Connection::SetIdentifyingText(const wchar_t *owner)
{
    wchar_t text[256];
    swprintf(text, 256, L"#%-3d %ls %p owner:'%ls'", _nConnNum, _bAsynchronous ? L"ASYNCHRONOUS" : L"SYNCHRONOUS ",
             static_cast<void *>(this), owner ? owner : L"");
    SetIdText(text);
}

void Connection::SetSession(ConnectionSession *session)
{
    _pSession = session;
    if (session && session->Port() != 0) {
        _nPort = session->Port();
    }
}

ConnectionSession *Connection::Session() const
{
    if (_pSession) {
        return _pSession;
    }
    ConnectionSession *global = ConnectionSession::Global();
    return global && global->Serves(_pwszServer) ? global : nullptr;
}

void Connection::GetConnectionSettingsFromRegistry()
{
    const wchar_t *const function = L"Korvex::Rpc::Connection::GetConnectionSettingsFromRegistry";
    static const TimeoutValue kValues[] = {
        {L"MaxWriteSize", &Connection::_dwMaxWriteSize},
        {L"ConnectTimeout", &Connection::_dwConnectTimeout},
        {L"SendTimeout", &Connection::_dwSendTimeout},
        {L"ReceiveTimeout", &Connection::_dwReceiveTimeout},
    };
    Util::RegUtil reg(L"Connection", KEY_ALL_ACCESS, 0);
    HKEY key = nullptr;
    if (reg.Status() != 0) {
        KVX_RPC_ERROR(function)(L"failed on initial registry access");
    } else if (reg.CreateKey(&key) != 0) {
        KVX_RPC_ERROR(function)(L"failed on registry access");
    } else {
        const bool created = reg.Disposition() == REG_CREATED_NEW_KEY;
        for (const TimeoutValue &value : kValues) {
            reg.SetName(value.name);
            reg.SetType(REG_DWORD);
            DWORD read = 0;
            DWORD size = sizeof(read);
            if (created || reg.QueryValue(reinterpret_cast<BYTE *>(&read), &size) != 0) {
                reg.SetValue(this->*value.member);
            } else {
                this->*value.member = read;
            }
        }
    }
    if (_dwConnectTimeout < kMinConnectTimeoutMs) {
        _dwConnectTimeout = kMinConnectTimeoutMs;
    }
    KVX_CONN_COMMENT(L"Current HTTP Connection Configuration: ");
    KVX_CONN_COMMENT(L"\tMax http write size: %d", static_cast<int>(_dwMaxWriteSize));
    KVX_CONN_COMMENT(L"\tConnectionTimeout: %d ms", static_cast<int>(_dwConnectTimeout));
    KVX_CONN_COMMENT(L"\tSendTimeout: %d ms", static_cast<int>(_dwSendTimeout));
    KVX_CONN_COMMENT(L"\tReceiveTimeout: %d ms", static_cast<int>(_dwReceiveTimeout));
}

void Connection::SetConnTimeouts(int connectSecs, int sendSecs, int receiveSecs)
{
    if (connectSecs != -1) {
        _dwConnectTimeout = static_cast<DWORD>(connectSecs) * 1000;
    }
    if (sendSecs != -1) {
        _dwSendTimeout = static_cast<DWORD>(sendSecs) * 1000;
    }
    if (receiveSecs != -1) {
        _dwReceiveTimeout = static_cast<DWORD>(receiveSecs) * 1000;
    }
    KVX_CONN_COMMENT(L"Connect: %ds  Send: %ds  Recv: %ds", static_cast<int>(_dwConnectTimeout / 1000),
                     static_cast<int>(_dwSendTimeout / 1000), static_cast<int>(_dwReceiveTimeout / 1000));
    if (_hRequest) {
        KVX_CONN_COMMENT(L"Writing through");
        ApplyTimeouts(_hRequest, true);
    }
}

void Connection::ApplyTimeouts(HINTERNET handle, bool request)
{
    if (!WinHttpSetTimeouts(handle, 0, static_cast<int>(_dwConnectTimeout), static_cast<int>(_dwSendTimeout),
                            static_cast<int>(_dwReceiveTimeout))) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::ApplyTimeouts")(L"failed on WinHttpSetTimeouts with error code: %d",
                                                                 static_cast<int>(GetLastError()));
    }
    // The receive time-out alone does not bound the wait for the answer's headers everywhere.
    DWORD receive = _dwReceiveTimeout;
    if (request) {
        WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof(receive));
    }
}

void Connection::LogSetupError(const wchar_t *function, DWORD error)
{
    KVX_RPC_ERROR(L"Korvex::Rpc::Connection::ConfigureConnection")(L"*%d* %s %s %ls", static_cast<int>(_lRequestNum),
                                                                   function, WinHTTPErrorToString(error), L"");
}

void Connection::StartWinHttpSess()
{
    if (_hSession) {
        return;
    }
    _bTrusted = FALSE;
    _bDoneTrustedConnCertChk = FALSE;
    _bCatchCertErrors = _bSecure;
    const std::wstring agent = UserAgent::ForRequest(_lRequestNum, true);
    _hSession = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, _bAsynchronous ? WINHTTP_FLAG_ASYNC : 0);
    _dwSessionAccess = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    _wsSessionProxy.clear();
    _wsSessionBypass.clear();
    if (!_hSession) {
        LogSetupError(L"WinHttpOpen", GetLastError());
        return;
    }
    _proxyInfo = {};
    InitProxySettings();
    ApplyTimeouts(_hSession, false);
}

void Connection::ConfigureConnection(const wchar_t *callName, const wchar_t *path, BOOL get)
{
    SetLastWinHttpErrAsync(0);
    SetLastHttpStatusCode(0);
    // A transfer still running on the old request is let go before its handle closes.
    DetachCallbackContext();
    if (_hRequest) {
        if (!WinHttpCloseHandle(_hRequest)) {
            LogSetupError(L"WinHttpCloseHandle", GetLastError());
        }
        _hRequest = nullptr;
    }
    StartWinHttpSess();
    if (!_hConnect && _hSession) {
        _hConnect = WinHttpConnect(_hSession, _pwszServer, static_cast<INTERNET_PORT>(_nPort), 0);
        if (!_hConnect) {
            LogSetupError(L"WinHttpConnect", GetLastError());
        }
    }
    {
        AutoCriticalSection lock(_csCertIssues);
        _dwCertIssuesBitmap = 0;
    }
    {
        AutoCriticalSection lock(_csServerCert);
        if (_pServerCert) {
            CertFreeCertificateContext(_pServerCert);
            _pServerCert = nullptr;
        }
        _fpServerCert = {};
    }
    _bCertChkRefused = 0;
    if (!_bProxyResolved) {
        FindProxyForUrl(path ? path : kProxyLookupPath);
    }
    ApplySessionProxy();
    const DWORD flags = kOpenRequestFlags | (_bSecure ? WINHTTP_FLAG_SECURE : 0);
    if (path) {
        KVX_CONN_COMMENT(L"%s %s", get ? L"GET from" : L"POST to", path);
        _wsRequestDetails = get ? L"GET" : L"POST";
        _hRequest = _hConnect ? WinHttpOpenRequest(_hConnect, get ? L"GET" : L"POST", path, L"HTTP/1.1",
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags)
                              : nullptr;
    } else {
        std::wstring object = _pwszSoapPath;
        if (callName && *callName) {
            object = object + L"/" + callName;
            KVX_CONN_COMMENT(L"POST to %s", object.c_str());
            _wsRequestDetails = callName;
        } else {
            KVX_CONN_COMMENT(L"POST to %s --NO CALL NAME URI--", object.c_str());
            _wsRequestDetails = L"unknown";
        }
        _hRequest = _hConnect ? WinHttpOpenRequest(_hConnect, L"POST", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES, flags)
                              : nullptr;
    }
    if (!_hRequest) {
        LogSetupError(L"WinHttpOpenRequest", GetLastError());
        return;
    }
    DWORD disable = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(_hRequest, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    ApplyTimeouts(_hRequest, true);
    if (_bNeedsCertAuth && !SetCertAuthOptions()) {
        throw WinHttpException(ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, FALSE);
    }
    if (_bSecure) {
        if (_bTrusted) {
            KVX_CONN_COMMENT(L"Connection is TRUSTED -> suppress WinHttp checks");
            DWORD security = kTrustedSecurityFlags;
            if (!WinHttpSetOption(_hRequest, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof(security))) {
                KVX_RPC_ERROR(L"Korvex::Rpc::Connection::ConfigureConnection")(L"Failed to suppress WinHttp checks %d",
                                                                               static_cast<int>(GetLastError()));
            }
            _bCatchCertErrors = FALSE;
            // A connection without WinHTTP's checks is not kept for later requests.
            DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
            WinHttpSetOption(_hRequest, WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive, sizeof(noKeepAlive));
        } else {
            _bCatchCertErrors = TRUE;
        }
    }
    InstallWinHttpCallback();
    SetCredentials();
}

void Connection::CloseRequest()
{
    if (!_hRequest) {
        return;
    }
    if (_bAsynchronous && WinHttpSetStatusCallback(_hRequest, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
                              WINHTTP_INVALID_STATUS_CALLBACK) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::CloseRequest")(L"Failed to unset status callback %d",
                                                                static_cast<int>(GetLastError()));
    }
    WinHttpCloseHandle(_hRequest);
    _hRequest = nullptr;
}

void Connection::Disconnect()
{
    DetachCallbackContext();
    _pwszAutoConfigUrl.clear();
    if (_proxyInfo.lpszProxy) {
        GlobalFree(_proxyInfo.lpszProxy);
    }
    if (_proxyInfo.lpszProxyBypass) {
        GlobalFree(_proxyInfo.lpszProxyBypass);
    }
    _proxyInfo = {};
    for (HINTERNET *handle : {&_hRequest, &_hConnect, &_hSession}) {
        if (*handle) {
            WinHttpCloseHandle(*handle);
            *handle = nullptr;
        }
    }
    SetTrusted(0);
    AutoCriticalSection lock(_csServerCert);
    if (_pServerCert) {
        CertFreeCertificateContext(_pServerCert);
        _pServerCert = nullptr;
    }
    _fpServerCert = {};
}

DWORD Connection::GetLastWinHttpErrAsync()
{
    AutoCriticalSection lock(_csLastWinHttpErrAsync);
    return _dwLastWinHttpErrAsync;
}

void Connection::SetLastWinHttpErrAsync(DWORD error)
{
    AutoCriticalSection lock(_csLastWinHttpErrAsync);
    _dwLastWinHttpErrAsync = error;
}

DWORD Connection::GetLastHttpStatusCode()
{
    if (!_bAsynchronous) {
        return _dwLastHttpStatusCode;
    }
    AutoCriticalSection lock(_csLastHttpStatusCode);
    return _dwLastHttpStatusCode;
}

void Connection::SetLastHttpStatusCode(DWORD status)
{
    if (!_bAsynchronous) {
        _dwLastHttpStatusCode = status;
        return;
    }
    AutoCriticalSection lock(_csLastHttpStatusCode);
    _dwLastHttpStatusCode = status;
}

void Connection::SetCurrentUser(const wchar_t *user)
{
    Util::SafeDelete(_pwszCurrentUser);
    _pwszCurrentUser = nullptr;
    Util::CopyString(_pwszCurrentUser, user);
}

void Connection::SetCertTrustDlgAllowed(BOOL allowed)
{
    KVX_CONN_COMMENT(L"Setting CertTrustDlgAllowed allowed: %d", allowed);
    _bCertTrustDlgAllowed = allowed;
}

PCCERT_CONTEXT Connection::GetServerCert()
{
    AutoCriticalSection lock(_csServerCert);
    return _pServerCert ? CertDuplicateCertificateContext(_pServerCert) : nullptr;
}

Util::FINGERPRINT Connection::GetServerCertFingerprint()
{
    AutoCriticalSection lock(_csServerCert);
    return _fpServerCert;
}

void Connection::SetAllowConnectEvenWhenOLOffline(bool allow)
{
    AutoCriticalSection lock(_csAllowConnectOffline);
    _bAllowConnectEvenWhenOLOffline = allow;
}

bool Connection::GetAllowConnectEvenWhenOLOffline()
{
    AutoCriticalSection lock(_csAllowConnectOffline);
    return _bAllowConnectEvenWhenOLOffline;
}

Util::ProgressTask *Connection::CreateProgressTask(int taskType, const wchar_t *text, int stepMinimum,
                                                   int stepMaximum, bool countItems)
{
    if (Mapi::IsBESKVX()) {
        return nullptr;
    }
    if (_pProgressTask) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::CreateProgressTask")(
            L"Progress Task object %08X exists, this should not happen !",
            static_cast<unsigned>(reinterpret_cast<UINT_PTR>(_pProgressTask)));
        ReleaseProgressTask(Util::ProgressTask::StatusFailed, L"ERROR_KORVEX_UNKNOWN_FAILURE");
    }
    _pProgressTask = Util::ProgressMonitorDlg::CreateProgressTask(taskType, text, stepMinimum, stepMaximum, countItems);
    KVX_CONN_COMMENT(L"Got new _pProgressTask: %#8x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(_pProgressTask)));
    return _pProgressTask;
}

void Connection::ReleaseProgressTask(int result, const wchar_t *messageKey)
{
    if (Mapi::IsBESKVX() || !_pProgressTask) {
        return;
    }
    KVX_CONN_COMMENT(L"Releasing _pProgressTask %#8x", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(_pProgressTask)));
    Util::ProgressTask *task = _pProgressTask;
    _pProgressTask = nullptr;
    task->Complete(result, messageKey);
}

Util::ProgressTask *Connection::GetProgressTask()
{
    return Mapi::IsBESKVX() ? nullptr : _pProgressTask;
}

void Connection::ProgTaskNewXferStarting(DWORD total)
{
    Util::ProgressTask *task = _pProgressTask ? _pProgressTask : _pSurrogateProgressTask;
    if (task) {
        task->BeginXfer(total);
        task->UpdateCurrXfer(0);
    }
}

void Connection::ProgTaskXferData(DWORD done)
{
    Util::ProgressTask *task = _pProgressTask ? _pProgressTask : _pSurrogateProgressTask;
    if (task) {
        task->UpdateCurrXfer(done);
    }
}

void Connection::ReportProgress(DWORD done, DWORD total)
{
    if (_pfnProgressCallback) {
        _pfnProgressCallback(done, total);
    }
}

}  // namespace Korvex::Rpc
