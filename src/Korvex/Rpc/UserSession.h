// The state of one MAPI profile's account on the server: the logon parameters from the profile,
// the connections built from them, the token of the server session that the sign-in obtains, and
// the account information and capabilities the server reports. A process keeps at most one live
// session per profile; CreateInstance makes or reuses it and GetInstance finds it.
//   UserSession *session = UserSession::CreateInstance(profile, account, password, server, 443, TRUE,
//                                                      proxyFlags, proxy, false, 0, FALSE);
//   const wchar_t *token = session->AuthToken();   // signs in first; throws WinHttpException 12029
//   if (session->SetSupportTagNames()) { ... }
// Beside the sessions the class keeps the MAPI support object of each profile, the UI flags and
// parent window of the sign-in prompts, and the account preferences' profile section UID.
// s_csSession guards every session's data and every sign-in; it is re-entered by its thread.
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <msxml2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/Guid.h"
#include "KvxExports.h"
#include "Logging/KorObj.h"
#include "Mapi/Memory.h"
#include "Rpc/ConnectionSession.h"
#include "Rpc/UserInfo.h"
#include "Threading/CriticalSection.h"
#include "Threading/CrossProcessLock.h"

class CSafeBlockedDlgHook;

namespace Korvex::Rpc {

class AdminConnection;
class Connection;
class KorvexConnection;
class Request;
class Response;
class SharedCredentials;

// What single sign-on asks of the machine: its DNS domain, the Windows user and a Negotiate token
// for the server (Base64, new[] freed with FreeConvertedString; null for none). Tests put their
// own in: a machine outside a domain has no Kerberos.
struct SignOnEnvironment {
    bool (*dnsDomain)(std::wstring &domain);
    bool (*windowsUser)(std::wstring &user);
    wchar_t *(*negotiateToken)(const wchar_t *server, const wchar_t *domain);
};

class KVXRPC_API UserSession : public Util::KorObj, public ConnectionSession {
public:
    // Auth states.
    enum : DWORD { kNotAuthenticated = 0, kAuthenticated = 1, kAuthEnded = 3 };
    // A new sign-in after an invalidation at most this often.
    static constexpr ULONGLONG kReauthThrottleMs = 30000;
    static constexpr DWORD kAccountPrefsWaitMs = 40000;
    static constexpr DWORD kCredentialLockLevel = 400;
    static constexpr DWORD kCredentialLockWaitMs = 5000;

    UserSession(const UserSession &) = delete;
    UserSession &operator=(const UserSession &) = delete;
    ~UserSession() override;

    // ---- The registry of sessions.
    static UserSession *CreateInstance(const wchar_t *profileName, const wchar_t *account, const wchar_t *password,
                                       const wchar_t *server, unsigned port, int secure, DWORD proxySelection,
                                       const wchar_t *proxyServer, bool useMailPort, unsigned adminPort,
                                       int connectionless);
    // The session of the profile (null: the global profile), or null when there is none.
    static UserSession *GetInstance(const wchar_t *profileName);
    static UserSession *GetInstance();
    static void ReleaseSharedSession(const wchar_t *profileName);
    static void ReleaseSharedSession();
    // Every session, the replaced ones too, the prefs event and the sender-list hook.
    static void ReleaseSharedSessions();

    // The global profile name, never null; empty until set. In the BlackBerry agent a name holding
    // "BES_CDO" is not taken.
    static void SetGlobalProfileName(const wchar_t *profileName);
    static void SetGlobalProfileName(const std::wstring &profileName);
    static const wchar_t *GetGlobalProfileName();
    // The auth state of the profile's session (null or none: the global profile); 1 without one.
    static DWORD GetAuthStatus(const wchar_t *profileName);
    static DWORD GetAuthStatus();
    // Why the last sign-in of the profile's session failed (SignInResult), S_OK after a successful
    // one or when there is no session.
    static HRESULT GetLastSignInResult(const wchar_t *profileName);

    // ---- Support objects, one per profile, each holding one reference.
    static void SetSupportObject(const wchar_t *profileName, IMAPISupport *support);
    static void SetSupportObject(IMAPISupport *support);
    // The stored object without a reference; a null or empty name means the global profile.
    static IMAPISupport *GetSupportObject(const wchar_t *profileName);
    static IMAPISupport *GetSupportObject();
    static void ReleaseSupportObject(const wchar_t *profileName);
    static void ReleaseSupportObject();
    // Forgets, without releasing, every entry that holds this object.
    static void ReleaseSupportObject(IMAPISupport *support);
    static void ReleaseSupportObjects();

    // ---- UI state and preferences.
    static void SetUIFlag(int flag);
    static int GetUIFlag();
    // Bit 0: the password dialog is not shown.
    static void SetKorvexUIFlag(DWORD flag);
    static DWORD GetKorvexUIFlag();
    static void SetUIParam(DWORD_PTR param);
    static DWORD_PTR GetUIParam();
    static void SetHandleOfConfigPropSheets(HWND window);
    static HWND GetHandleOfConfigPropSheets();
    // Copies a non-null UID and signals the event either way.
    static void SetAccountPrefsUID(const MAPIUID *uid);
    // Null until a non-zero UID is set.
    static const MAPIUID *GetAccountPrefsUID();
    // WAIT_OBJECT_0 once a UID was set, WAIT_TIMEOUT after 40 s.
    static DWORD WaitForAccountPrefsGUID();
    static CSafeBlockedDlgHook *GetSafeBlockedDlgHook();
    // One sender-list pass for the global profile's session over the connection (null: one made
    // from the profile); TRUE when a pass ran.
    static BOOL SyncWhiteBlackLists(int mode, KorvexConnection *connection);
    static BOOL IsBESConfigUpdateEnabled();
    // FALSE without a session or when the server's version cannot be determined.
    static BOOL IsBESConfigUpdateSupported();

    // ---- Server version of the global profile's session.
    static HRESULT IsServerVersionSupported(const wchar_t *profileName, int &supported);
    static HRESULT IsServerVersionSupported(int &supported);
    static BOOL IsKXS8orLater();
    // The numbers of a version text such as "8.0.2_GA_5569"; 0 for what the text lacks.
    static void GetServerVersion(const wchar_t *text, int &major, int &minor, int &maintenance);

    // ---- ConnectionSession.
    const wchar_t *Server() override { return m_wsServer.c_str(); }
    // The redirect port when there is one, else the profile's port.
    unsigned Port() override;
    // The token, signing in first when there is none; throws WinHttpException 12029 when no token
    // results. Valid while the session holds the token.
    const wchar_t *AuthToken() override;
    BOOL SetNoSession() override;

    // ---- Connection parameters and state.
    BOOL IsSecure() const { return m_bSecure; }
    unsigned AdminPort() const { return m_nAdminPort; }
    DWORD ProxySelection() const { return m_dwProxySelection; }
    const wchar_t *ProxyServer() const { return m_wsProxyServer.c_str(); }
    const wchar_t *AccountNameForNoPW() const { return m_wsAccount.c_str(); }
    DWORD GetAuthState() const { return m_dwAuthState; }
    const wchar_t *GetSessionProfileName() const { return m_wsSessionProfileName.c_str(); }
    void SetSessionProfileName(const wchar_t *name);
    Mapi::MapiWString _GetUPwd();
    Connection *GetCurrentConnect() const { return m_pConnection.get(); }
    AdminConnection *GetAdminConnect() const { return m_pAdminConnection.get(); }
    BOOL IsConnectionless() const { return m_bConnectionless; }
    void CloseRequest();
    void SetAllowConnectEvenWhenOLOffline(bool allow);
    // BES edition only: drops the user connection; the next sign-in builds it on the mail port.
    BOOL ReEvaluateConnectionParams();

    // ---- Sign-in.
    // The environment in use; setting one returns the previous.
    static SignOnEnvironment SetSignOnEnvironment(const SignOnEnvironment &environment);
    static SignOnEnvironment DefaultSignOnEnvironment();
    // A Negotiate token for "HTTP/<server>@<domain>" through SSPI, Base64 without line breaks;
    // null when the package or the user's credentials give none.
    static wchar_t *GetSPNEGOToken(const wchar_t *server, const wchar_t *domain);
    BOOL GotAuthToken();
    const wchar_t *SessionId();
    const wchar_t *LifeTime();
    const wchar_t *TrustedToken() const { return m_wsTrustedToken.c_str(); }
    BOOL GotServerCertError();
    // S_OK, or why the last sign-in failed (SignInResult).
    HRESULT LastSignInResult();
    // Tells the user in a message box why the last sign-in failed, once for each cause until a
    // sign-in succeeds; nothing for a failure without a cause of its own, in the BES edition, while
    // the service configuration runs (its extended error says it) or where no message box may be
    // shown.
    void TellSignInFailure();
    // Drops the token (and a password the profile does not keep) and signs in again, at most once
    // every 30 s; throws WinHttpException 12029 when no token results.
    void InvalidateAuthToken(int expired);

    // ---- Account information.
    const wchar_t *DisplayName();
    const wchar_t *EmailAddress();
    const GUID &KorvexId();
    BOOL SetSupportApptAlarm();
    BOOL SetSupportSMIME();
    BOOL SetSupportOrphanFlag();
    BOOL SetSupportWaitsetTypes();
    BOOL SetSupportTagIds();
    BOOL SetSupportTagNames();
    BOOL SetSupportKXS8();
    int SetZipLevel();
    int SetZipListSize();
    int GetMajorVersion() const { return m_nMajor; }
    int GetMinorVersion() const { return m_nMinor; }
    int GetMaintenanceVersion() const { return m_nMaintenance; }
    Mapi::MapiWString _GetFullServerVersion();
    BOOL GetCurrentQuotaInfo(LONGLONG &quota, LONGLONG &used);
    BOOL GetCurrentWhiteBlackListMaxNumEntries(Mapi::MapiWString &blockedMax, Mapi::MapiWString &safeMax);
    unsigned GetMaxMessageSize() const { return static_cast<unsigned>(m_nMaxMessageSize); }
    int GetMailAliasCount() const { return static_cast<int>(m_vMailAliases.size()); }
    const wchar_t *GetMailAlias(int index) const;
    int GetFromAddressCount() const { return static_cast<int>(m_vFromAddresses.size()); }
    const wchar_t *GetFromAddress(int index) const;
    const wchar_t *GetPrefFromAddress() const { return m_wsPrefFromAddress.c_str(); }
    const wchar_t *GetPrefReplyToAddress() const { return m_wsPrefReplyToAddress.c_str(); }
    const wchar_t *GetPrefReplyToName() const { return m_wsPrefReplyToName.c_str(); }
    BOOL GetAllowAnyFromAddress() const { return m_bAllowAnyFromAddress; }
    BOOL GetFeatureIdentitiesEnabled() const { return m_bIdentitiesEnabled; }
    BOOL GetFeatureIMEnabled() const { return m_bIMEnabled; }
    BOOL IsOOOFeatureEnabled() const { return m_bOOOEnabled; }
    BOOL IsMailForwardingEnabled() const { return m_bForwardingEnabled; }
    BOOL IsMailForwardingInFiltersEnabled() const { return m_bForwardingInFiltersEnabled; }
    void SetDefaultFromAndReplyTo(const wchar_t *fromName, const wchar_t *fromAddress, const wchar_t *replyToName,
                                  const wchar_t *replyToAddress);
    HRESULT GetUserAccountInfo(const wchar_t *name, UserInfo &info, int byName, int useCache);
    HRESULT GetUserKorvexID(const wchar_t *accountName, GUID *id);
    HRESULT GetUserEmail(const wchar_t *accountId, Mapi::MapiWString &address);
    void RemoveUserAccountInfoFromCache(const wchar_t *accountName);
    HRESULT SessionServerName(Mapi::MapiWString &mailHost);
    unsigned MailPort(unsigned &sslMailPort);

private:
    UserSession(const wchar_t *account, const wchar_t *password, const wchar_t *server, unsigned port, int secure,
                DWORD proxySelection, const wchar_t *proxyServer, bool useMailPort, unsigned adminPort,
                int connectionless);

    static std::wstring ProfileOrGlobal(const wchar_t *profileName);
    bool SameParameters(const wchar_t *account, const wchar_t *password, const wchar_t *server, unsigned port,
                        int secure, DWORD proxySelection, const wchar_t *proxyServer) const;
    void LogChangedParameters(const wchar_t *account, const wchar_t *server, unsigned port, int secure,
                              DWORD proxySelection, const wchar_t *proxyServer) const;
    void Cleanup();
    void NewUserConnection(unsigned port, BOOL secure);
    bool IsMultiUserBES() const { return m_bBES && !m_bSingleUserBES; }
    // The connection the account calls go over: the admin one in the multi-user BES edition.
    Connection *AccountConnection() const;
    void SetPassword(const wchar_t *password);
    void ClearPassword();

    // Sign-in (UserSessionAuth.cpp).
    HRESULT AuthAndGetInfo();
    HRESULT Auth();
    // Single sign-on and the client certificate (UserSessionSso.cpp).
    HRESULT SSOAuthorize();
    HRESULT CertAuth();
    void ParseAuthResponse(IXMLDOMDocument2 *document);
    HRESULT WaitForValidToken();
    void SetSharedSessionCredentials();
    void GetSharedSessionCredentials();
    bool PromptChangePassword(HRESULT &result);

    // Account information (UserSessionInfo.cpp).
    HRESULT GetInfo();
    HRESULT GetAccountInfo();
    HRESULT SendAccountCall(Request &request, const wchar_t *function, bool afterAccountInfo);
    void Update(IXMLDOMDocument2 *document);
    void RefreshIfNeeded();
    void CheckServerVersion();
    int CheckServerVersionZipLevel() const;
    int CheckServerVersionZipListSize() const;
    HRESULT UserAccountInfoAttempt(const wchar_t *name, UserInfo &info, int byName);

    Mapi::MapiWString m_wsAuthToken;
    Mapi::MapiWString m_wsSessionId;
    Mapi::MapiWString m_wsDisplayName;
    Mapi::MapiWString m_wsLifeTime;
    Mapi::MapiWString m_wsEmailAddress;
    Mapi::MapiWString m_wsServer;
    Mapi::MapiWString m_wsFullServerVersion;
    Mapi::MapiWString m_wsTrustedToken;
    LONGLONG m_llMailQuota = 0;
    LONGLONG m_llQuotaUsed = 0;
    Mapi::MapiWString m_wsBlockedListMax;
    Mapi::MapiWString m_wsSafeListMax;
    Util::Guid m_accountId;
    int m_nMaxMessageSize = -1;
    BOOL m_bOOOEnabled = TRUE;
    BOOL m_bForwardingEnabled = TRUE;
    BOOL m_bForwardingInFiltersEnabled = TRUE;
    Mapi::MapiWString m_wsAccount;
    Mapi::MapiWString m_wsPassword;
    unsigned m_nPort = 0;
    unsigned m_nRedirectPort = 0;
    BOOL m_bSecure = FALSE;
    unsigned m_nMailPort = 0;
    unsigned m_nSSLMailPort = 0;
    unsigned m_nAdminPort = 0;
    BOOL m_bConnectionless = FALSE;
    bool m_bUseMailPort = false;
    DWORD m_dwAuthState = kNotAuthenticated;
    std::vector<std::wstring> m_vMailAliases;
    BOOL m_bAllowAnyFromAddress = FALSE;
    BOOL m_bIdentitiesEnabled = FALSE;
    BOOL m_bIMEnabled = FALSE;
    std::vector<std::wstring> m_vFromAddresses;
    BOOL m_bBES = FALSE;
    BOOL m_bSingleUserBES = FALSE;
    DWORD m_dwProxySelection = 0;
    Mapi::MapiWString m_wsProxyServer;
    std::wstring m_wsSessionProfileName;
    std::unique_ptr<Connection> m_pConnection;
    std::unique_ptr<AdminConnection> m_pAdminConnection;
    BOOL m_bNoSession = FALSE;
    BOOL m_bSupportApptAlarm = FALSE;
    BOOL m_bSupportSMIME = FALSE;
    BOOL m_bSupportOrphanFlag = FALSE;
    BOOL m_bSupportWaitsetTypes = FALSE;
    BOOL m_bSupportTagIds = FALSE;
    BOOL m_bSupportTagNames = FALSE;
    BOOL m_bSupportKXS8 = FALSE;
    BOOL m_bServerCertError = FALSE;
    // Why the last sign-in failed, and the failure the user was last told of (told once until a
    // sign-in succeeds or fails for another reason).
    HRESULT m_hrSignIn = S_OK;
    HRESULT m_hrSignInShown = S_OK;
    int m_nZipLevel = -1;
    int m_nZipListSize = 10;
    int m_nMajor = -1;
    int m_nMinor = -1;
    int m_nMaintenance = -1;
    BOOL m_bCredentialsEntered = FALSE;
    Mapi::MapiWString m_wsPrefFromAddress;
    Mapi::MapiWString m_wsPrefReplyToAddress;
    Mapi::MapiWString m_wsPrefReplyToName;
    Util::CriticalSection m_csUserAccountCache;
    std::map<std::wstring, UserInfo> m_mapUserAccountCache;
    BOOL m_bAuthExpired = FALSE;
    ULONGLONG m_ullLastInvalidation = 0;
    bool m_bInvalidatedOnce = false;
    // The logon sequence runs on this thread: a token check inside it must not start another.
    DWORD m_dwLogonThread = 0;
    std::unique_ptr<SharedCredentials> m_pSharedCredentials;
    Util::CrossProcessLock m_cplUserSessSharedMemLock;

    static std::map<std::wstring, UserSession *> m_mapProfileNameToUserSession;
    static std::vector<UserSession *> m_vSessionHistory;
    static std::wstring m_wsGlobalProfileName;
    static std::map<std::wstring, IMAPISupport *> m_mapMapiSup;
    static Util::CriticalSection s_csSession;
    static Util::CriticalSection s_csMisc;
    static HANDLE m_hAccountPrefsUIDSetEvent;
    static MAPIUID m_uidAccountsPrefUID;
    static int m_bUIFlag;
    static DWORD m_nKorvexUIFlag;
    static DWORD_PTR m_hWnd;
    static HWND m_hwndHandleOfConfigPropSheets;
    static CSafeBlockedDlgHook *m_pSafeBlockedDlgHook;
};

}  // namespace Korvex::Rpc
