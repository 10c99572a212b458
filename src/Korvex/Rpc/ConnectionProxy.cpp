// Connection: the proxy option of the WinHTTP session (typed, Internet Explorer's, an
// auto-configuration script found by discovery or cached in the profile), the per-URL look-up
// once per session, and HTTP authentication (credentials per target, the credentials dialog).
#include <cwchar>
#include <mutex>
#include <string>

#include "Diagnostics/ErrorText.h"
#include "KorvexTrace.h"
#include "Mapi/ProfileParams.h"
#include "Rpc/CHttpAuthDlg.h"
#include "Rpc/Connection.h"
#include "Rpc/HttpCredentials.h"
#include "Rpc/UserAgent.h"
#include "Rpc/WinHttpException.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionProxy.cpp";
const wchar_t kInit[] = L"Korvex::Rpc::Connection::InitProxySettings";
const wchar_t kIE[] = L"Korvex::Rpc::Connection::InitProxySettingsFromIEConfig";
const wchar_t kCurl[] = L"Korvex::Rpc::Connection::GetCURL";
const wchar_t kFind[] = L"Korvex::Rpc::Connection::FindProxyForUrl";

namespace LogBits = Util::LogBits;

#define KVX_PROXY_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

constexpr DWORD kNoProxy = 0x01;
constexpr DWORD kAsInternetExplorer = 0x02;
constexpr DWORD kFixedProxy = 0x04;
constexpr DWORD kIEAutoConfig = 0x08;
constexpr DWORD kDiscoveredAutoConfig = 0x10;
// Discovery is not tried again this soon after it failed.
constexpr DWORD kDiscoveryBackOffMs = 600000;

Util::CriticalSection m_csTicksLastCURLDiscoveryFailure;
DWORD _dwTicksLastCURLDiscoveryFailure = 0;

BOOL RealIEProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG *config)
{
    return WinHttpGetIEProxyConfigForCurrentUser(config);
}

BOOL RealDetect(DWORD flags, LPWSTR *url)
{
    return WinHttpDetectAutoProxyConfigUrl(flags, url);
}

HRESULT RealReadCached(std::wstring &url)
{
    return Mapi::GetCURLFromProfile(url);
}

HRESULT RealWriteCached(const std::wstring &url)
{
    return Mapi::SetCURLInProfile(url);
}

DWORD RealTicks()
{
    return GetTickCount();
}

std::mutex g_environmentLock;
ProxyEnvironment g_environment = {RealIEProxyConfig, RealDetect, RealReadCached, RealWriteCached, RealTicks};

ProxyEnvironment Environment()
{
    std::lock_guard<std::mutex> lock(g_environmentLock);
    return g_environment;
}

wchar_t *GlobalCopy(const wchar_t *text)
{
    if (!text) {
        return nullptr;
    }
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto *copy = static_cast<wchar_t *>(GlobalAlloc(GMEM_FIXED, bytes));
    if (copy) {
        memcpy(copy, text, bytes);
    }
    return copy;
}

void GlobalRelease(LPWSTR &text)
{
    if (text) {
        GlobalFree(text);
        text = nullptr;
    }
}

const wchar_t *Shown(const wchar_t *text)
{
    return text ? text : L"";
}

}  // namespace

ProxyEnvironment Connection::DefaultProxyEnvironment()
{
    return {RealIEProxyConfig, RealDetect, RealReadCached, RealWriteCached, RealTicks};
}

ProxyEnvironment Connection::SetProxyEnvironment(const ProxyEnvironment &environment)
{
    std::lock_guard<std::mutex> lock(g_environmentLock);
    ProxyEnvironment previous = g_environment;
    g_environment = environment;
    return previous;
}

void Connection::SetTicksCURLDiscoveryFailure(DWORD ticks)
{
    Util::AutoCriticalSection lock(m_csTicksLastCURLDiscoveryFailure);
    _dwTicksLastCURLDiscoveryFailure = ticks;
}

DWORD Connection::GetTicksCURLDiscoveryFailure()
{
    Util::AutoCriticalSection lock(m_csTicksLastCURLDiscoveryFailure);
    return _dwTicksLastCURLDiscoveryFailure;
}

void Connection::InitProxySettings()
{
    _dwProxyFlags = _dwProxyFlagsConfigured;
    if (_dwProxyFlags & kFixedProxy) {
        KVX_PROXY_COMMENT(L"MANUAL Proxy");
    } else if (_dwProxyFlags & kAsInternetExplorer) {
        KVX_PROXY_COMMENT(L"IE-SPECIFIED Proxy");
    } else if (_dwProxyFlags & kNoProxy) {
        KVX_PROXY_COMMENT(L"NO Proxy");
    }
    _pwszAutoConfigUrl.clear();
    _bProxyResolved = TRUE;
    _proxyInfo.dwAccessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    GlobalRelease(_proxyInfo.lpszProxy);
    GlobalRelease(_proxyInfo.lpszProxyBypass);
    if (_hSession && !WinHttpSetOption(_hSession, WINHTTP_OPTION_PROXY, &_proxyInfo, sizeof(_proxyInfo))) {
        KVX_RPC_WARNING(kInit)(L"failed to set proxy option, error code: %d", static_cast<int>(GetLastError()));
    }
    if (_dwProxyFlags & kFixedProxy) {
        _proxyInfo.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        _proxyInfo.lpszProxy = GlobalCopy(_pwszProxyServer);
    } else if (_dwProxyFlags & kAsInternetExplorer) {
        InitProxySettingsFromIEConfig();
    } else if (_dwProxyFlags & kNoProxy) {
        _proxyInfo.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    }
    KVX_PROXY_COMMENT(L"Resolved Proxy Settings (session proxy options):");
    KVX_PROXY_COMMENT(L"\tProxy Selection from the user and resolving from IE settings: '%d'",
                      static_cast<int>(_dwProxyFlags));
    KVX_PROXY_COMMENT(L"\tAuto configuration URL: '%s'", _pwszAutoConfigUrl.c_str());
    KVX_PROXY_COMMENT(L"\tdwAccessType: '%d'", static_cast<int>(_proxyInfo.dwAccessType));
    KVX_PROXY_COMMENT(L"\tlpszProxy: '%s'", Shown(_proxyInfo.lpszProxy));
    KVX_PROXY_COMMENT(L"\tlpszProxyBypass: '%s'", Shown(_proxyInfo.lpszProxyBypass));
    if (_proxyInfo.dwAccessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && _hSession &&
        !WinHttpSetOption(_hSession, WINHTTP_OPTION_PROXY, &_proxyInfo, sizeof(_proxyInfo))) {
        KVX_RPC_ERROR(kInit)(L"failed to set proxy option, error code: %d", static_cast<int>(GetLastError()));
    }
}

void Connection::InitProxySettingsFromIEConfig()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!Environment().getIEProxyConfig(&config)) {
        const DWORD error = GetLastError();
        KVX_RPC_ERROR(kIE)(L"*%d* %s %s %ls", static_cast<int>(_lRequestNum), L"WinHttpGetIEProxyConfigForCurrentUser",
                           WinHTTPErrorToString(error), L"");
        GlobalRelease(config.lpszAutoConfigUrl);
        GlobalRelease(config.lpszProxy);
        GlobalRelease(config.lpszProxyBypass);
        return;
    }
    KVX_PROXY_COMMENT(L"IE proxy settings: ");
    KVX_PROXY_COMMENT(L"\tfAutoDetect: '%d'", config.fAutoDetect);
    KVX_PROXY_COMMENT(L"\tlpszAutoConfigUrl: '%s'", Shown(config.lpszAutoConfigUrl));
    KVX_PROXY_COMMENT(L"\tlpszProxy: '%s'", Shown(config.lpszProxy));
    KVX_PROXY_COMMENT(L"\tlpszProxyBypass: '%s'", Shown(config.lpszProxyBypass));
    if (config.lpszProxy) {
        _dwProxyFlags |= kFixedProxy;
        _proxyInfo.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        _proxyInfo.lpszProxy = config.lpszProxy;
        _proxyInfo.lpszProxyBypass = config.lpszProxyBypass;
        GlobalRelease(config.lpszAutoConfigUrl);
    } else if (config.lpszAutoConfigUrl) {
        _dwProxyFlags |= kIEAutoConfig;
        _pwszAutoConfigUrl = config.lpszAutoConfigUrl;
        GlobalRelease(config.lpszAutoConfigUrl);
        GlobalRelease(config.lpszProxyBypass);
        _bProxyResolved = FALSE;
    } else {
        GlobalRelease(config.lpszProxyBypass);
        if (config.fAutoDetect) {
            GetCURL();
        }
    }
}

void Connection::GetCURL()
{
    const ProxyEnvironment environment = Environment();
    std::wstring cached;
    if (SUCCEEDED(environment.readCachedUrl(cached)) && !cached.empty()) {
        KVX_PROXY_COMMENT(L"Using cached WPAD CURL");
        _pwszAutoConfigUrl = cached;
    } else {
        KVX_PROXY_COMMENT(L"No cached CURL found");
        const DWORD failed = GetTicksCURLDiscoveryFailure();
        if (failed != 0) {
            // Unsigned: a wrap of the tick count does not stretch the back-off.
            const DWORD elapsed = environment.tickCount() - failed;
            if (elapsed < kDiscoveryBackOffMs) {
                KVX_PROXY_COMMENT(L"Only %ds since last failed WPAD CURL discovery attempt...suppressing CURL discovery",
                                  static_cast<int>(elapsed / 1000));
                return;
            }
            KVX_PROXY_COMMENT(L"WPAD: %ds since last failed WPAD CURL discovery attempt...retrying CURL discovery",
                              static_cast<int>(elapsed / 1000));
        }
        KVX_PROXY_COMMENT(L"Calling WinHttpDetectAutoProxyConfigUrl");
        LPWSTR found = nullptr;
        if (!environment.detectAutoProxyConfigUrl(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A,
                                                  &found) ||
            !found) {
            const DWORD error = GetLastError();
            if (error == ERROR_WINHTTP_AUTODETECTION_FAILED) {
                KVX_RPC_WARNING(kCurl)(L"Failed to configure web proxy auto discovery because can't find URL of "
                                       L"WPAD.DAT - please contact your system administrator");
            } else {
                KVX_RPC_WARNING(kCurl)(L"*%d* %s %s %ls", static_cast<int>(_lRequestNum),
                                       L"WinHttpDetectAutoProxyConfigUrl", WinHTTPErrorToString(error), L"");
            }
            SetTicksCURLDiscoveryFailure(environment.tickCount());
            GlobalRelease(found);
            return;
        }
        SetTicksCURLDiscoveryFailure(0);
        KVX_PROXY_COMMENT(L"Auto detected WPAD CURL '%s'", found);
        _pwszAutoConfigUrl = found;
        GlobalRelease(found);
        environment.writeCachedUrl(_pwszAutoConfigUrl);
    }
    _dwProxyFlags |= kDiscoveredAutoConfig;
    _bProxyResolved = FALSE;
}

void Connection::FindProxyForUrl(const wchar_t *path)
{
    if (_pwszAutoConfigUrl.empty() || !(_dwProxyFlags & (kIEAutoConfig | kDiscoveredAutoConfig))) {
        _bProxyResolved = TRUE;
        return;
    }
    std::wstring url = _bSecure ? L"https://" : L"http://";
    url += Shown(_pwszServer);
    url += L":" + std::to_wstring(_nPort) + Shown(path);
    KVX_PROXY_COMMENT(L"full URL to resolve: %s", url.c_str());
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.dwAutoDetectFlags = 0;
    options.lpszAutoConfigUrl = _pwszAutoConfigUrl.c_str();
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    if (!_hSession || !WinHttpGetProxyForUrl(_hSession, url.c_str(), &options, &found)) {
        const DWORD error = GetLastError();
        KVX_RPC_ERROR(kFind)(L"*%d* %s %s %ls", static_cast<int>(_lRequestNum), L"WinHttpGetProxyForUrl",
                             WinHTTPErrorToString(error), L"");
        found = {};
    }
    KVX_PROXY_COMMENT(L"WinHttpGetProxyForUrl returned results:");
    KVX_PROXY_COMMENT(L"    dwAccessType:    '%d'", static_cast<int>(found.dwAccessType));
    KVX_PROXY_COMMENT(L"    lpszProxy:       '%s'", Shown(found.lpszProxy));
    KVX_PROXY_COMMENT(L"    lpszProxyBypass: '%s'", Shown(found.lpszProxyBypass));
    GlobalRelease(_proxyInfo.lpszProxy);
    GlobalRelease(_proxyInfo.lpszProxyBypass);
    _proxyInfo = found;
    if (_proxyInfo.dwAccessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY &&
        !WinHttpSetOption(_hSession, WINHTTP_OPTION_PROXY, &_proxyInfo, sizeof(_proxyInfo))) {
        KVX_RPC_WARNING(kFind)(L"failed to set proxy option, error code: %d", static_cast<int>(GetLastError()));
    }
    _bProxyResolved = TRUE;
}

void Connection::ApplySessionProxy()
{
    if (!_hSession || _hRequest) {
        return;
    }
    DWORD access = _proxyInfo.dwAccessType;
    std::wstring proxy;
    std::wstring bypass;
    if (access == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        proxy = Shown(_proxyInfo.lpszProxy);
        bypass = Shown(_proxyInfo.lpszProxyBypass);
        if (proxy.empty()) {
            access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
            bypass.clear();
        }
    } else if (access != WINHTTP_ACCESS_TYPE_NO_PROXY) {
        access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    }
    if (access == _dwSessionAccess && proxy == _wsSessionProxy && bypass == _wsSessionBypass) {
        return;
    }
    const bool connected = _hConnect != nullptr;
    if (_hConnect) {
        WinHttpCloseHandle(_hConnect);
        _hConnect = nullptr;
    }
    WinHttpCloseHandle(_hSession);
    const std::wstring agent = UserAgent::ForRequest(_lRequestNum, true);
    _hSession = WinHttpOpen(agent.c_str(), access,
                            access == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy.c_str() : WINHTTP_NO_PROXY_NAME,
                            access == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !bypass.empty() ? bypass.c_str()
                                                                                         : WINHTTP_NO_PROXY_BYPASS,
                            _bAsynchronous ? WINHTTP_FLAG_ASYNC : 0);
    if (!_hSession) {
        LogSetupError(L"WinHttpOpen", GetLastError());
        return;
    }
    _dwSessionAccess = access;
    _wsSessionProxy = proxy;
    _wsSessionBypass = bypass;
    KVX_PROXY_COMMENT(L"Session opened again for proxy '%s' (access type %d)", proxy.c_str(),
                      static_cast<int>(access));
    ApplyTimeouts(_hSession, false);
    if (connected) {
        _hConnect = WinHttpConnect(_hSession, _pwszServer, static_cast<INTERNET_PORT>(_nPort), 0);
        if (!_hConnect) {
            LogSetupError(L"WinHttpConnect", GetLastError());
        }
    }
}

void Connection::ResetCachedAutoConfigUrl()
{
    Environment().writeCachedUrl(std::wstring());
    InitProxySettings();
}

std::wstring Connection::ServerCredentialTarget() const
{
    return std::wstring(_bSecure ? L"https://" : L"http://") + Shown(_pwszServer) + L":" + std::to_wstring(_nPort);
}

std::wstring Connection::ProxyCredentialTarget() const
{
    if (_proxyInfo.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
        return std::wstring();
    }
    if (_proxyInfo.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && _proxyInfo.lpszProxy && *_proxyInfo.lpszProxy) {
        return std::wstring(L"proxy:") + _proxyInfo.lpszProxy;
    }
    // The system's own proxy, whatever it is.
    return L"proxy:";
}

void Connection::ForgetHttpCredentials()
{
    Util::AutoCriticalSection lock(HttpCredentials::s_csHttpAuth);
    HttpCredentials::ForgetAll();
}

void Connection::SetCredentials()
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::SetCredentials";
    struct Pass {
        DWORD target;
        std::wstring key;
    };
    const Pass passes[] = {{WINHTTP_AUTH_TARGET_PROXY, ProxyCredentialTarget()},
                           {WINHTTP_AUTH_TARGET_SERVER, ServerCredentialTarget()}};
    for (const Pass &pass : passes) {
        std::wstring user;
        std::wstring password;
        if (!HttpCredentials::Get(pass.key, user, password)) {
            continue;
        }
        const BOOL set = WinHttpSetCredentials(_hRequest, pass.target, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                               password.c_str(), nullptr);
        const DWORD error = set ? 0 : GetLastError();
        SecureZeroMemory(user.data(), user.size() * sizeof(wchar_t));
        SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
        if (!set) {
            KVX_RPC_ERROR(self)(L"*%d* %s %s %ls", static_cast<int>(_lRequestNum), L"WinHttpSetCredentials",
                                WinHTTPErrorToString(error), L"");
            throw WinHttpException(error, IsSSLError(error));
        }
    }
}

int Connection::DoHttpAuthentication(DWORD target)
{
    Util::AutoCriticalSection lock(HttpCredentials::s_csHttpAuth);
    CHttpAuthDlg dialog;
    std::wstring key;
    if (target == 0) {
        dialog.m_wsTarget = std::wstring(Shown(_pwszServer)) + L":" + std::to_wstring(_nPort);
        key = ServerCredentialTarget();
    } else {
        dialog.m_wsTarget = Shown(_proxyInfo.lpszProxy);
        key = ProxyCredentialTarget();
    }
    if (key.empty() || dialog.DoModal(GetActiveWindow()) != IDOK) {
        return 0;
    }
    HttpCredentials::Set(key, dialog.m_wsUser, dialog.m_wsPassword);
    return 1;
}

}  // namespace Korvex::Rpc
