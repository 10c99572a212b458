#include "Rpc/UserSession.h"

#include <cstring>
#include <vector>

#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "IdMap/CWhiteBlackListSync.h"
#include "KorvexTrace.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/AdminConnection.h"
#include "Rpc/Connection.h"
#include "Rpc/RpcException.h"
#include "Rpc/SharedCredentials.h"
#include "Rpc/SignInPrompts.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

using Util::LogBits::AreaConn;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\UserSession.cpp";

#define KVX_SESSION_COMMENT KVX_RPC_COMMENT(AreaConn, General)

const wchar_t *Shown(const wchar_t *profileName)
{
    return profileName ? profileName : L"UNKNOWN";
}

const wchar_t *OrEmpty(const wchar_t *text)
{
    return text ? text : L"";
}

bool Same(const Mapi::MapiWString &held, const wchar_t *given)
{
    return wcscmp(held.c_str(), OrEmpty(given)) == 0;
}

ConnectionSession *GlobalUserSession()
{
    return UserSession::GetInstance();
}

}  // namespace

std::map<std::wstring, UserSession *> UserSession::m_mapProfileNameToUserSession;
std::vector<UserSession *> UserSession::m_vSessionHistory;
std::wstring UserSession::m_wsGlobalProfileName;
std::map<std::wstring, IMAPISupport *> UserSession::m_mapMapiSup;
Util::CriticalSection UserSession::s_csSession;
Util::CriticalSection UserSession::s_csMisc;
HANDLE UserSession::m_hAccountPrefsUIDSetEvent = nullptr;
MAPIUID UserSession::m_uidAccountsPrefUID = {};
int UserSession::m_bUIFlag = 0;
DWORD UserSession::m_nKorvexUIFlag = 0;
DWORD_PTR UserSession::m_hWnd = 0;
HWND UserSession::m_hwndHandleOfConfigPropSheets = nullptr;
CSafeBlockedDlgHook *UserSession::m_pSafeBlockedDlgHook = nullptr;

std::wstring UserSession::ProfileOrGlobal(const wchar_t *profileName)
{
    return profileName && *profileName ? std::wstring(profileName) : m_wsGlobalProfileName;
}

// ---- Construction.

UserSession::UserSession(const wchar_t *account, const wchar_t *password, const wchar_t *server, unsigned port,
                         int secure, DWORD proxySelection, const wchar_t *proxyServer, bool useMailPort,
                         unsigned adminPort, int connectionless)
    : m_wsServer(OrEmpty(server)), m_wsAccount(OrEmpty(account)), m_nPort(port), m_bSecure(secure ? TRUE : FALSE),
      m_nAdminPort(adminPort), m_bConnectionless(connectionless ? TRUE : FALSE), m_bUseMailPort(useMailPort),
      m_bBES(Mapi::IsBESKVX()), m_bSingleUserBES(Mapi::IsSingleUserBESKVX()), m_dwProxySelection(proxySelection),
      m_wsProxyServer(OrEmpty(proxyServer)),
      m_cplUserSessSharedMemLock(L"m_cplUserSessSharedMemLock", kCredentialLockLevel, kCredentialLockWaitMs)
{
    SetPassword(password);
    SetIdText(std::wstring(m_wsAccount.c_str()) + L", " + Util::KorObj::DefaultIdText(this));
    KVX_SESSION_COMMENT(L"ProxySelection: '%d'", static_cast<int>(m_dwProxySelection));
    KVX_SESSION_COMMENT(L"proxy: '%s'", m_wsProxyServer.c_str());
    KVX_SESSION_COMMENT(L"User Session Parameters: userAccount(%s), userPassword(%s), server(%s), port(%d), "
                        L"secure(%d)",
                        m_wsAccount.c_str(), L"*********", m_wsServer.c_str(), static_cast<int>(m_nPort), m_bSecure);
    if (IsMultiUserBES()) {
        unsigned connectPort = m_nAdminPort;
        BOOL connectSecure = TRUE;
        if (m_bUseMailPort && m_nAdminPort == 0) {
            connectPort = m_nPort;
            connectSecure = m_bSecure;
            m_nAdminPort = m_nPort;
        }
        m_pAdminConnection = std::make_unique<AdminConnection>(m_wsServer.c_str(), connectPort, connectSecure,
                                                               m_dwProxySelection, m_wsProxyServer.c_str());
        m_pAdminConnection->SetSession(this);
        m_pAdminConnection->SetPort(connectPort);
    }
    if (!m_bConnectionless) {
        if (!m_bUseMailPort) {
            NewUserConnection(m_nPort, m_bSecure);
        }
        if (m_pConnection) {
            KVX_SESSION_COMMENT(L"Setting CertTrustDlgAllowed allowed: %d", 1);
            m_pConnection->SetCertTrustDlgAllowed(TRUE);
        }
    }
    {
        Util::AutoCriticalSection guard(s_csSession);
        if (!m_hAccountPrefsUIDSetEvent) {
            m_hAccountPrefsUIDSetEvent = CreateEventW(nullptr, TRUE, FALSE, L"Korvex_AccountPrefsUIDSet");
        }
    }
    m_pSharedCredentials = std::make_unique<SharedCredentials>(m_wsAccount.c_str(), m_wsServer.c_str());
    m_cplUserSessSharedMemLock.Init(SharedCredentials::MutexName());
    m_cplUserSessSharedMemLock.SetNoLog(TRUE);
}

UserSession::~UserSession()
{
    Cleanup();
    m_pSharedCredentials.reset();
    m_pConnection.reset();
    m_pAdminConnection.reset();
    ClearPassword();
    if (!m_wsAuthToken.empty()) {
        SecureZeroMemory(m_wsAuthToken.data(), m_wsAuthToken.size() * sizeof(wchar_t));
    }
    if (!m_wsTrustedToken.empty()) {
        SecureZeroMemory(m_wsTrustedToken.data(), m_wsTrustedToken.size() * sizeof(wchar_t));
    }
}

void UserSession::NewUserConnection(unsigned port, BOOL secure)
{
    m_pConnection = std::make_unique<Connection>(L"UserSession", m_wsServer.c_str(), port, secure,
                                                 m_dwProxySelection, m_wsProxyServer.c_str(), FALSE);
    m_pConnection->SetSession(this);
    m_pConnection->SetPort(port);
}

void UserSession::Cleanup()
{
    m_accountId = Util::Guid();
}

void UserSession::SetPassword(const wchar_t *password)
{
    ClearPassword();
    m_wsPassword.assign(OrEmpty(password));
}

void UserSession::ClearPassword()
{
    if (!m_wsPassword.empty()) {
        SecureZeroMemory(m_wsPassword.data(), m_wsPassword.size() * sizeof(wchar_t));
    }
    m_wsPassword.clear();
}

// ---- The registry of sessions.

bool UserSession::SameParameters(const wchar_t *account, const wchar_t *password, const wchar_t *server,
                                 unsigned port, int secure, DWORD proxySelection, const wchar_t *proxyServer) const
{
    return Same(m_wsAccount, account) && Same(m_wsPassword, password) && Same(m_wsServer, server) &&
           m_nPort == port && m_bSecure == (secure ? TRUE : FALSE) && m_dwProxySelection == proxySelection &&
           Same(m_wsProxyServer, proxyServer);
}

void UserSession::LogChangedParameters(const wchar_t *account, const wchar_t *server, unsigned port, int secure,
                                       DWORD proxySelection, const wchar_t *proxyServer) const
{
    KVX_SESSION_COMMENT(L"Parameter       %-30s  %-30s", L"Old", L"New");
    KVX_SESSION_COMMENT(L"-------------------------------------------------------------------------------");
    KVX_SESSION_COMMENT(L"userAccount     %-30s  %-30s", m_wsAccount.c_str(), OrEmpty(account));
    KVX_SESSION_COMMENT(L"userPassword    %-30s  %-30s", L"******", L"******");
    KVX_SESSION_COMMENT(L"server          %-30s  %-30s", m_wsServer.c_str(), OrEmpty(server));
    KVX_SESSION_COMMENT(L"port            %-30d  %-30d", static_cast<int>(m_nPort), static_cast<int>(port));
    KVX_SESSION_COMMENT(L"secure          %-30d  %-30d", m_bSecure, secure ? 1 : 0);
    KVX_SESSION_COMMENT(L"proxySelection  %-30d  %-30d", static_cast<int>(m_dwProxySelection),
                        static_cast<int>(proxySelection));
    KVX_SESSION_COMMENT(L"proxy           %-30s  %-30s", m_wsProxyServer.c_str(), OrEmpty(proxyServer));
}

UserSession *UserSession::CreateInstance(const wchar_t *profileName, const wchar_t *account, const wchar_t *password,
                                         const wchar_t *server, unsigned port, int secure, DWORD proxySelection,
                                         const wchar_t *proxyServer, bool useMailPort, unsigned adminPort,
                                         int connectionless)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::CreateInstance";
    KVX_SESSION_COMMENT(L"ProfileName = %s", Shown(profileName));
    Util::AutoCriticalSection guard(s_csSession);
    ConnectionSession::SetGlobalResolver(&GlobalUserSession);
    UserSession *session = GetInstance(profileName);
    const std::wstring key = ProfileOrGlobal(profileName);
    if (session) {
        // A profile that keeps no password signs in again with the password the session has.
        const wchar_t *given = password;
        if (Mapi::StorePassword() != 1 && (!password || !*password)) {
            given = session->m_wsPassword.c_str();
        }
        if (!session->SameParameters(account, given, server, port, secure, proxySelection, proxyServer)) {
            KVX_RPC_WARNING(function)(L"UserSession parameters changed");
            session->LogChangedParameters(account, server, port, secure, proxySelection, proxyServer);
            m_vSessionHistory.push_back(session);
            // The caller asked for a session of its own kind: a connectionless caller keeps it so.
            session = new UserSession(account, given, server, port, secure, proxySelection, proxyServer, useMailPort,
                                      adminPort, connectionless);
            m_mapProfileNameToUserSession[key] = session;
            KVX_RPC_WARNING(function)(L"New UserSession created due to new logon parameters");
            SetGlobalProfileName(key);
        }
    } else {
        session = new UserSession(account, password, server, port, secure, proxySelection, proxyServer, useMailPort,
                                  adminPort, connectionless);
        m_mapProfileNameToUserSession[key] = session;
        SetGlobalProfileName(key);
        KVX_SESSION_COMMENT(L"Created new instance of session = %d", static_cast<int>(m_mapProfileNameToUserSession.size()));
    }
    if (!Mapi::IsBESKVX() && session->m_pConnection) {
        try {
            int supported = FALSE;
            if (IsServerVersionSupported(nullptr, supported) == S_OK) {
                KVX_SESSION_COMMENT(L"bSupported: %s", supported ? L"Yes" : L"No");
            }
        } catch (const RpcException &e) {
            KVX_SESSION_COMMENT(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        }
    }
    if (profileName) {
        session->m_wsSessionProfileName = profileName;
    }
    return session;
}

UserSession *UserSession::GetInstance(const wchar_t *profileName)
{
    KVX_SESSION_COMMENT(L"profileName = %s", Shown(profileName));
    const auto found = m_mapProfileNameToUserSession.find(ProfileOrGlobal(profileName));
    if (found == m_mapProfileNameToUserSession.end()) {
        KVX_SESSION_COMMENT(L"No UserSession found for profile '%s'", Shown(profileName));
        return nullptr;
    }
    KVX_SESSION_COMMENT(L"get a user session (%p)", found->second);
    return found->second;
}

UserSession *UserSession::GetInstance()
{
    KVX_SESSION_COMMENT(L"without profile as argument");
    const auto found = m_mapProfileNameToUserSession.find(m_wsGlobalProfileName);
    if (found == m_mapProfileNameToUserSession.end()) {
        KVX_SESSION_COMMENT(L"get a user session (NULL)");
        return nullptr;
    }
    KVX_SESSION_COMMENT(L"get a user session (%p)", found->second);
    return found->second;
}

void UserSession::ReleaseSharedSession(const wchar_t *profileName)
{
    KVX_SESSION_COMMENT(L"called for profile name %s", Shown(profileName));
    Util::AutoCriticalSection guard(s_csSession);
    const auto found = m_mapProfileNameToUserSession.find(ProfileOrGlobal(profileName));
    if (found != m_mapProfileNameToUserSession.end()) {
        delete found->second;
        m_mapProfileNameToUserSession.erase(found);
    }
}

void UserSession::ReleaseSharedSession()
{
    ReleaseSharedSession(nullptr);
}

void UserSession::ReleaseSharedSessions()
{
    KVX_SESSION_COMMENT(L"called without profile name");
    Util::AutoCriticalSection guard(s_csSession);
    for (auto &entry : m_mapProfileNameToUserSession) {
        delete entry.second;
    }
    m_mapProfileNameToUserSession.clear();
    for (UserSession *session : m_vSessionHistory) {
        delete session;
    }
    m_vSessionHistory.clear();
    if (m_hAccountPrefsUIDSetEvent) {
        CloseHandle(m_hAccountPrefsUIDSetEvent);
        m_hAccountPrefsUIDSetEvent = nullptr;
    }
    // The sender-list hook belongs to the sender-list sync, which deletes it when it sets one.
    m_pSafeBlockedDlgHook = nullptr;
}

DWORD UserSession::GetAuthStatus(const wchar_t *profileName)
{
    Util::AutoCriticalSection guard(s_csSession);
    UserSession *session = GetInstance(profileName);
    return session ? session->m_dwAuthState : kAuthenticated;
}

DWORD UserSession::GetAuthStatus()
{
    return GetAuthStatus(nullptr);
}

void UserSession::SetGlobalProfileName(const wchar_t *profileName)
{
    const wchar_t *name = profileName ? profileName : L"";
    {
        Util::AutoCriticalSection guard(s_csMisc);
        if (Util::GetApplicationType() == Util::AppTypeBlackBerryAgent && Mapi::IsCDOProfile(name)) {
            KVX_SESSION_COMMENT(L"Supress setting static profile name to %s", name);
        } else {
            m_wsGlobalProfileName = name;
        }
    }
    KVX_SESSION_COMMENT(L"called m_wsProfileName = %s", m_wsGlobalProfileName.c_str());
}

void UserSession::SetGlobalProfileName(const std::wstring &profileName)
{
    SetGlobalProfileName(profileName.c_str());
}

const wchar_t *UserSession::GetGlobalProfileName()
{
    return m_wsGlobalProfileName.c_str();
}

void UserSession::SetSupportObject(const wchar_t *profileName, IMAPISupport *support)
{
    const wchar_t *function = L"Korvex::Rpc::UserSession::SetSupportObject";
    KVX_SESSION_COMMENT(L"called for profile %s with pMapiSup %p", Shown(profileName), support);
    if (!support) {
        return;
    }
    IMAPISupport *replaced = nullptr;
    {
        Util::AutoCriticalSection guard(s_csMisc);
        IMAPISupport *&entry = m_mapMapiSup[ProfileOrGlobal(profileName)];
        if (entry == support) {
            return;
        }
        replaced = entry;
        support->AddRef();
        entry = support;
    }
    if (replaced) {
        KVX_RPC_WARNING(function)(L"Replacing previously stored support object");
        replaced->Release();
    }
}

void UserSession::SetSupportObject(IMAPISupport *support)
{
    SetSupportObject(nullptr, support);
}

IMAPISupport *UserSession::GetSupportObject(const wchar_t *profileName)
{
    KVX_SESSION_COMMENT(L"called for profile %s ", Shown(profileName));
    Util::AutoCriticalSection guard(s_csMisc);
    const std::wstring name = ProfileOrGlobal(profileName);
    const auto found = m_mapMapiSup.find(name);
    if (found == m_mapMapiSup.end() || !found->second) {
        KVX_SESSION_COMMENT(L"ProfileName = %s - pMapiSup = NULL", name.c_str());
        return nullptr;
    }
    KVX_SESSION_COMMENT(L"ProfileName = %s - pMapiSup = %p", name.c_str(), found->second);
    return found->second;
}

IMAPISupport *UserSession::GetSupportObject()
{
    KVX_SESSION_COMMENT(L"called without profilename as argument, m_wsProfileName = %s",
                        m_wsGlobalProfileName.c_str());
    Util::AutoCriticalSection guard(s_csMisc);
    const auto found = m_mapMapiSup.find(m_wsGlobalProfileName);
    if (found == m_mapMapiSup.end() || !found->second) {
        KVX_SESSION_COMMENT(L"UserSession has no support object");
        return nullptr;
    }
    KVX_SESSION_COMMENT(L"pMapiSup = %p", found->second);
    return found->second;
}

void UserSession::ReleaseSupportObject(const wchar_t *profileName)
{
    KVX_SESSION_COMMENT(L"called for profile %s", Shown(profileName));
    IMAPISupport *released = nullptr;
    {
        Util::AutoCriticalSection guard(s_csMisc);
        const auto found = m_mapMapiSup.find(ProfileOrGlobal(profileName));
        if (found == m_mapMapiSup.end()) {
            return;
        }
        released = found->second;
        m_mapMapiSup.erase(found);
    }
    if (released) {
        released->Release();
    }
}

void UserSession::ReleaseSupportObject()
{
    ReleaseSupportObject(static_cast<const wchar_t *>(nullptr));
}

void UserSession::ReleaseSupportObject(IMAPISupport *support)
{
    // Called while MAPI tears the object down: the entries only forget it.
    Util::AutoCriticalSection guard(s_csMisc);
    for (auto it = m_mapMapiSup.begin(); it != m_mapMapiSup.end();) {
        if (it->second == support) {
            KVX_SESSION_COMMENT(L"UserSession raw SupObj cleared");
            it = m_mapMapiSup.erase(it);
        } else {
            ++it;
        }
    }
}

void UserSession::ReleaseSupportObjects()
{
    const wchar_t *function = L"Korvex::Rpc::UserSession::ReleaseSupportObjects";
    std::vector<IMAPISupport *> released;
    {
        Util::AutoCriticalSection guard(s_csMisc);
        for (auto &entry : m_mapMapiSup) {
            if (entry.second) {
                released.push_back(entry.second);
            }
        }
        m_mapMapiSup.clear();
    }
    // The objects are released outside the lock: a release may call back into MAPI.
    const wchar_t frame[] = L"==========================================";
    for (IMAPISupport *support : released) {
        try {
            const ULONG residual = support->Release();
            KVX_SESSION_COMMENT(L"%s", frame);
            KVX_SESSION_COMMENT(L"UserSession pMapiSup %p Released leaving residual refcount %d", support,
                                static_cast<int>(residual));
            KVX_SESSION_COMMENT(L"%s", frame);
        } catch (const Util::C_Exception &) {
            throw;
        } catch (...) {
            KVX_RPC_ERROR(function)(L"Exception while releasing support object");
            return;
        }
    }
}

// ---- UI state and preferences.

void UserSession::SetUIFlag(int flag)
{
    KVX_SESSION_COMMENT(L"bUIFlag %d", flag);
    m_bUIFlag = flag;
}

int UserSession::GetUIFlag()
{
    KVX_SESSION_COMMENT(L"%hs - m_bUIFlag = %d", "Korvex::Rpc::UserSession::GetUIFlag", m_bUIFlag);
    return m_bUIFlag;
}

void UserSession::SetKorvexUIFlag(DWORD flag)
{
    KVX_SESSION_COMMENT(L"%hs - called with nUIFlag %d", "Korvex::Rpc::UserSession::SetKorvexUIFlag",
                        static_cast<int>(flag));
    m_nKorvexUIFlag = flag;
}

DWORD UserSession::GetKorvexUIFlag()
{
    KVX_SESSION_COMMENT(L"%hs - m_nKorvexUIFlag = %d", "Korvex::Rpc::UserSession::GetKorvexUIFlag",
                        static_cast<int>(m_nKorvexUIFlag));
    return m_nKorvexUIFlag;
}

void UserSession::SetUIParam(DWORD_PTR param)
{
    KVX_SESSION_COMMENT(L"ulUIParam %p", reinterpret_cast<void *>(param));
    m_hWnd = param;
}

DWORD_PTR UserSession::GetUIParam()
{
    KVX_SESSION_COMMENT(L"m_hWnd = %p", reinterpret_cast<void *>(m_hWnd));
    return m_hWnd;
}

void UserSession::SetHandleOfConfigPropSheets(HWND window)
{
    m_hwndHandleOfConfigPropSheets = window;
}

HWND UserSession::GetHandleOfConfigPropSheets()
{
    return m_hwndHandleOfConfigPropSheets;
}

void UserSession::SetAccountPrefsUID(const MAPIUID *uid)
{
    Util::AutoCriticalSection guard(s_csSession);
    if (uid) {
        m_uidAccountsPrefUID = *uid;
    }
    if (m_hAccountPrefsUIDSetEvent) {
        SetEvent(m_hAccountPrefsUIDSetEvent);
    }
}

const MAPIUID *UserSession::GetAccountPrefsUID()
{
    static const MAPIUID zero = {};
    return memcmp(&m_uidAccountsPrefUID, &zero, sizeof(zero)) != 0 ? &m_uidAccountsPrefUID : nullptr;
}

DWORD UserSession::WaitForAccountPrefsGUID()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::WaitForAccountPrefsGUID";
    HANDLE event = nullptr;
    {
        Util::AutoCriticalSection guard(s_csSession);
        event = m_hAccountPrefsUIDSetEvent;
    }
    if (!event) {
        KVX_RPC_ERROR(function)(L"m_hAccountPrefsUIDSetEvent is NULL");
        return WAIT_OBJECT_0;
    }
    return WaitForSingleObject(event, kAccountPrefsWaitMs);
}

CSafeBlockedDlgHook *UserSession::GetSafeBlockedDlgHook()
{
    return m_pSafeBlockedDlgHook;
}

BOOL UserSession::SyncWhiteBlackLists(int mode, KorvexConnection *connection)
{
    CWhiteBlackListSync sync(GetInstance(), GetSupportObject(), connection, GetAccountPrefsUID());
    return sync.SyncWhiteBlackLists(mode) ? TRUE : FALSE;
}

BOOL UserSession::IsBESConfigUpdateEnabled()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", L"BESConfigUpdateDisabled", RRF_RT_REG_DWORD, nullptr,
                     &value, &size) != ERROR_SUCCESS) {
        return TRUE;
    }
    return value == 0 ? TRUE : FALSE;
}

BOOL UserSession::IsBESConfigUpdateSupported()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::IsBESConfigUpdateSupported";
    Util::AutoCriticalSection guard(s_csSession);
    UserSession *session = GetInstance();
    if (!session) {
        KVX_RPC_ERROR(function)(L"no instance of user session yet, this is bad");
        return FALSE;
    }
    if (session->m_nMajor < 0) {
        const HRESULT hr = session->AuthAndGetInfo();
        if (FAILED(hr) || session->m_nMajor < 0) {
            // Without a known version the update is not offered.
            KVX_RPC_WARNING(function)(L"can't determine server version, hr: 0x%x", static_cast<unsigned>(hr));
            return FALSE;
        }
    }
    if (session->m_nMajor > 6 || (session->m_nMajor == 6 && session->m_nMaintenance >= 2)) {
        return TRUE;
    }
    KVX_SESSION_COMMENT(L"the server is too old: major(%d), minor(%d), maintenance(%d)", session->m_nMajor,
                        session->m_nMinor, session->m_nMaintenance);
    return FALSE;
}

// ---- Connection parameters.

unsigned UserSession::Port()
{
    return m_nRedirectPort != 0 ? m_nRedirectPort : m_nPort;
}

void UserSession::SetSessionProfileName(const wchar_t *name)
{
    if (name) {
        m_wsSessionProfileName = name;
    }
}

Mapi::MapiWString UserSession::_GetUPwd()
{
    Util::AutoCriticalSection guard(s_csSession);
    return m_wsPassword;
}

void UserSession::CloseRequest()
{
    CLogBlock block(AreaConn, Util::LogBits::FnAPI, L"Korvex::Rpc::UserSession::CloseRequest", L"");
    if (m_pConnection) {
        m_pConnection->CloseRequest();
    }
}

void UserSession::SetAllowConnectEvenWhenOLOffline(bool allow)
{
    CLogBlock block(AreaConn, Util::LogBits::FnAPI, L"Korvex::Rpc::UserSession::SetAllowConnectEvenWhenOLOffline",
                          L"");
    if (m_pConnection) {
        m_pConnection->SetAllowConnectEvenWhenOLOffline(allow);
    }
}

BOOL UserSession::ReEvaluateConnectionParams()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::ReEvaluateConnectionParams";
    if (!m_bBES) {
        KVX_RPC_WARNING(function)(L"This cannot be called for a non bes install\n");
        return FALSE;
    }
    Util::AutoCriticalSection guard(s_csSession);
    m_pConnection.reset();
    m_bUseMailPort = true;
    return TRUE;
}

Connection *UserSession::AccountConnection() const
{
    if (IsMultiUserBES() && m_pAdminConnection) {
        return m_pAdminConnection.get();
    }
    return m_pConnection.get();
}

}  // namespace Korvex::Rpc
