// UserSession: the sign-in, its decision tree over the server's answers, the wait until a new
// token is accepted, the invalidation of an expired token and the credentials shared between the
// processes of one user.
#include <comdef.h>

#include <exception>
#include <memory>

#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Locale/SignInErrorText.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/FreeBusyUrl.h"
#include "Mapi/OOMUtil.h"
#include "Mapi/ProfileParams.h"
#include "Requests/AdminAuthRequest.h"
#include "Requests/AuthRequest.h"
#include "Requests/AuthResponse.h"
#include "Requests/ChangePasswordRequest.h"
#include "Requests/NoOpRequest.h"
#include "Requests/SSOAuthRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/AdminConnection.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/ProfileWriteBack.h"
#include "Rpc/Dom.h"
#include "Rpc/ServiceException.h"
#include "Rpc/SharedCredentials.h"
#include "Rpc/SignInResult.h"
#include "Rpc/SignInPrompts.h"
#include "Rpc/SoapNames.h"
#include "Rpc/UserSession.h"
#include "Rpc/UserSessionParts.h"
#include "Rpc/WinHttpException.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"
#include "Ui/UiSeam.h"
#include "Xml/XmlUtil.h"

namespace Korvex::Rpc {

namespace {

using Util::LogBits::AreaConn;
using Util::LogBits::General;

// A caller in need of a token comes in through AuthToken or InvalidateAuthToken, which run
// AuthAndGetInfo: an optional SSO try, then Auth, then WaitForValidToken, then GetInfo and the
// write-back of newly typed credentials. Auth is a loop in which an answer either ends the sign-in
// or changes the state (code, password, SSO) for the next request. ParseAuthResponse stores the
// token the later steps depend on. The state lives in session members under s_csSession, which one
// thread takes several times over, so the lock must stay re-entrant; m_dwLogonThread keeps the
// logon from starting itself again.
const wchar_t kSource[] = L"src\\Korvex\\Rpc\\UserSessionAuth.cpp";

#define KVX_AUTH_COMMENT KVX_RPC_COMMENT(AreaConn, General)
#define KVX_AUTH_SUMMARY TraceVarArgs(false, true, Util::LogBits::AreaGeneral, General, nullptr, nullptr, 0, false)

// Counts the refusals for a missing two-factor setup in this process. Nothing here sets it back,
// so the notice is shown for the first one and not again, even after a later sign-in.
volatile LONG g_twoFactorSetupNotices = 0;

// Number of waits, not of requests: WaitForValidToken sends up to five NoOps and sleeps 1, 2, 4
// and 8 seconds between them, 15 seconds in all, before it gives the token up.
constexpr DWORD kTokenWaitRetries = 4;

// MSXML resolves a prefix in an XPath query through the document's SelectionNamespaces, so the
// admin: queries of ParseAuthResponse depend on this list being set on the answer first.
const wchar_t kAdminSelectionNamespaces[] =
    L"xmlns:mail='urn:korvexMail' xmlns:admin='urn:korvexAdmin' xmlns:l='urn:korvex' "
    L"xmlns:account='urn:korvexAccount' xmlns:soap='http://www.w3.org/2003/05/soap-envelope'";

// The handle given as UI parameter may be null or belong to a window that is gone by now. IsWindow
// sorts both out, and the client's own window takes its place.
HWND ParentWindow()
{
    HWND param = reinterpret_cast<HWND>(UserSession::GetUIParam());
    return IsWindow(param) ? param : Util::FindClientWindow();
}

// With post set the message is queued and the caller goes on at once, so the sign-in can still
// return before the window closes. Without it SendMessageW comes back only when the window has
// handled WM_CLOSE. A null window is ignored.
void CloseWindow(HWND window, bool post)
{
    if (!window) {
        return;
    }
    if (post) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        SendMessageW(window, WM_CLOSE, 0, 0);
    }
}

// Message boxes of the sign-in are not shown by the BES agent's services nor an embedded Outlook.
bool MayShowErrors()
{
    return !((Mapi::IsBESKVX() && !Util::IsBESUIApplicationType()) || Util::IsOutlookAndEmbedding());
}

// Marks the logon sequence as running on this thread while it lives.
class LogonScope {
public:
    // The previous value is kept because the scopes can nest on one thread. If thread 42 enters
    // twice, the field goes 0, 42, 42; the inner scope puts back 42, and only the outer one puts
    // back 0.
    explicit LogonScope(DWORD &thread) : m_thread(thread), m_previous(thread) { m_thread = GetCurrentThreadId(); }
    ~LogonScope() { m_thread = m_previous; }
    LogonScope(const LogonScope &) = delete;
    LogonScope &operator=(const LogonScope &) = delete;

private:
    DWORD &m_thread;
    DWORD m_previous;
};

}  // namespace

// Signs in on demand, so a call can take as long as a whole logon, prompts included. It throws
// instead of returning an empty token. The pointer belongs to the member, so it must not be kept
// across a call that may replace the token.
const wchar_t *UserSession::AuthToken()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::AuthToken";
    Util::AutoCriticalSection guard(s_csSession);
    if (m_wsAuthToken.empty()) {
        // Inside the logon sequence a missing token is a failure, never a second logon.
        const HRESULT hr = m_dwLogonThread == GetCurrentThreadId() ? MAPI_E_LOGON_FAILED : AuthAndGetInfo();
        if (hr != S_OK || m_wsAuthToken.empty()) {
            // The user's own cancel is logged as a comment, not as an error, but the caller gets
            // the same exception for both, so no request goes out without a token.
            if (hr == MAPI_E_USER_CANCEL) {
                KVX_AUTH_COMMENT(L"AuthToken() cancelled");
            } else {
                KVX_RPC_ERROR(function)(L"AuthToken() failed, %08X", static_cast<unsigned>(hr));
            }
            throw WinHttpException(ERROR_WINHTTP_CANNOT_CONNECT, FALSE);
        }
    }
    return m_wsAuthToken.c_str();
}

// Looks only at what is held and never starts a logon, unlike AuthToken, so it suits callers that
// must not bring up a prompt.
BOOL UserSession::GotAuthToken()
{
    Util::AutoCriticalSection guard(s_csSession);
    return m_wsAuthToken.empty() ? FALSE : TRUE;
}

// Unlike AuthToken, a failed logon does not throw an RpcException here: the caller gets an empty
// string. On the logon thread no sign-in is started, so the string is empty there until the answer
// has been parsed.
const wchar_t *UserSession::SessionId()
{
    Util::AutoCriticalSection guard(s_csSession);
    if (m_wsSessionId.empty() && m_dwLogonThread != GetCurrentThreadId()) {
        try {
            AuthAndGetInfo();
        } catch (const RpcException &) {
        }
    }
    return m_wsSessionId.c_str();
}

const wchar_t *UserSession::LifeTime()
{
    Util::AutoCriticalSection guard(s_csSession);
    if (m_wsLifeTime.empty() && m_dwLogonThread != GetCurrentThreadId()) {
        // The attempt's result is dropped as well as its RpcException, so an empty lifetime is the
        // sole sign of failure; exceptions of other types still reach the caller.
        try {
            AuthAndGetInfo();
        } catch (const RpcException &) {
        }
    }
    return m_wsLifeTime.c_str();
}

BOOL UserSession::GotServerCertError()
{
    Util::AutoCriticalSection guard(s_csSession);
    return m_bServerCertError;
}

HRESULT UserSession::LastSignInResult()
{
    Util::AutoCriticalSection guard(s_csSession);
    return m_hrSignIn;
}

// Without a session for the profile the answer is S_OK, so this value alone does not prove that a
// sign-in took place.
HRESULT UserSession::GetLastSignInResult(const wchar_t *profileName)
{
    Util::AutoCriticalSection guard(s_csSession);
    UserSession *session = GetInstance(profileName);
    return session ? session->m_hrSignIn : S_OK;
}

// Tells one cause once. After a refusal has been shown, the same result is silent until another
// cause comes up or a successful sign-in sets m_hrSignInShown back to S_OK in AuthAndGetInfo.
void UserSession::TellSignInFailure()
{
    Util::AutoCriticalSection guard(s_csSession);
    // A failure without a cause of its own (a fault, maintenance) is left to whoever meets it; the
    // BES edition serves its mailboxes without a user to tell, as with connection failures.
    const wchar_t *cause = m_hrSignIn == MAPI_E_NETWORK_ERROR ? nullptr : Util::SignInErrorText(m_hrSignIn);
    if (!cause || m_hrSignIn == m_hrSignInShown || m_bBES || !MayShowErrors() || (GetKorvexUIFlag() & 1)) {
        return;
    }
    // Noted before the box opens, so a second call that comes in while the box is up already finds
    // this cause told.
    m_hrSignInShown = m_hrSignIn;
    // _snwprintf writes no terminator when the text fills its count. Limiting it to 1023
    // characters of a zeroed buffer of 1024 leaves the last one as the terminator.
    wchar_t text[1024] = {};
    // The runtime's own form, where %s is a wide text as in the message tables.
    _snwprintf(text, 1023, Util::GetLocalizedString(L"MBOX_SIGNIN_FAILED"), cause);
    Util::UiSeam::ShowMessageBox(ParentWindow(), text, Util::GetLocalizedString(L"MBOX_CAPTION_SIGNIN_FAILED"),
                                 MB_OK | MB_ICONERROR);
}

// Drops the token and signs in again, at most once per kReauthThrottleMs. A call inside that time
// leaves the state alone and returns if there is a token, so several requests refused together
// share one new logon.
void UserSession::InvalidateAuthToken(int expired)
{
    Util::AutoCriticalSection guard(s_csSession);
    const ULONGLONG now = GetTickCount64();
    // The separate flag is needed because the time starts without a meaning of its own: shortly
    // after the system starts, a small tick count minus a stored 0 would look like a recent
    // invalidation and suppress the first one.
    if (!m_bInvalidatedOnce || now - m_ullLastInvalidation >= kReauthThrottleMs) {
        m_bInvalidatedOnce = true;
        m_ullLastInvalidation = now;
        WipeHeld(m_wsAuthToken);
        // A password that is not kept in the profile is dropped with the token.
        // GetSharedSessionCredentials looks for a shared one only while the member is empty, and a
        // refusal then leads to the prompt.
        if (!m_bBES && !Mapi::StorePassword()) {
            ClearPassword();
        }
        // Set before the logon, because Auth hands it to the password prompt. A successful answer
        // clears it again.
        m_bAuthExpired = expired ? TRUE : FALSE;
        Cleanup();
        // On the logon thread a new logon would run inside the one in progress. The token is
        // already wiped then, so the call ends in the exception below.
        if (m_dwLogonThread != GetCurrentThreadId()) {
            AuthAndGetInfo();
        }
    }
    if (m_wsAuthToken.empty()) {
        throw WinHttpException(ERROR_WINHTTP_CANNOT_CONNECT, FALSE);
    }
}

// Runs the whole logon under the session lock and leaves its outcome in m_hrSignIn. A failure
// comes back as an HRESULT or as an RpcException, so callers have to handle both.
HRESULT UserSession::AuthAndGetInfo()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::AuthAndGetInfo";
    Util::AutoCriticalSection guard(s_csSession);
    // Declared after the guard and therefore destroyed before it, so the thread id is set and put
    // back while the lock is held, on exceptions too.
    LogonScope logon(m_dwLogonThread);
    const ULONGLONG start = GetTickCount64();
    KVX_AUTH_SUMMARY(L"Auth '%s', %s:%d, %s...", m_wsAccount.c_str(), m_wsServer.c_str(), static_cast<int>(Port()),
                     m_bSecure ? L"SECURE" : L"INSECURE");
    HRESULT hr = S_OK;
    m_hrSignIn = S_OK;
    try {
        if (!IsMultiUserBES() && m_pConnection) {
            KVX_AUTH_COMMENT(L"Attempting SSO authorization.");
            m_pConnection->SetSSO(TRUE);
            // A failed SSO attempt is no failure of the logon: the flag is taken back so that Auth
            // chooses the password request.
            if (FAILED(SSOAuthorize())) {
                m_pConnection->SetSSO(FALSE);
            }
        }
        hr = Auth();
    } catch (const RpcException &e) {
        KVX_AUTH_COMMENT(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        m_hrSignIn = SignInResult(e, m_bSecure);
        throw;
    }
    if (SUCCEEDED(hr) && m_wsAuthToken.empty()) {
        // A sign-in that ended without a token (a password change that cannot be asked for, a
        // rejected account name) is a failed logon: no token check follows.
        KVX_RPC_ERROR(function)(L"Sign-in ended without a token.");
        hr = MAPI_E_LOGON_FAILED;
    }
    if (SUCCEEDED(hr)) {
        if (m_pConnection && m_pConnection->IsSSO()) {
            KVX_AUTH_COMMENT(L"SSO authorization succeeded.");
        }
        hr = WaitForValidToken();
        if (FAILED(hr)) {
            TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, __LINE__, false)(
                L"New token is invalid.");
        }
    }
    if (FAILED(hr)) {
        // A cause that Auth has recorded is more exact than hr and is kept. After a cancelled
        // password prompt, for instance, hr is E_FAIL but m_hrSignIn stays MAPI_E_LOGON_FAILED.
        if (SUCCEEDED(m_hrSignIn)) {
            m_hrSignIn = hr;
        }
        return hr;
    }
    m_hrSignIn = S_OK;
    m_hrSignInShown = S_OK;
    // The result is left unread on purpose of the flow: the token has been accepted, so missing
    // account details do not undo the sign-in, and the getters ask again while the names are
    // empty.
    GetInfo();
    // Typed credentials reach the profile only here, after the server has accepted them and the
    // new token. GetInfo comes first because the address written with them is read from its reply.
    if (m_bCredentialsEntered) {
        UpdateProfile(m_wsAccount.c_str(), m_wsPassword.c_str(), m_wsEmailAddress.c_str(), KorvexId(),
                      m_wsSessionProfileName.c_str());
        m_bCredentialsEntered = FALSE;
    }
    wchar_t elapsed[32];
    // The largest 64-bit number has 20 digits, so with the unit and the terminator at most 24 of
    // the 32 characters are used.
    swprintf(elapsed, 32, L"%llu ms", static_cast<unsigned long long>(GetTickCount64() - start));
    KVX_AUTH_SUMMARY(L"...Auth succeeded %s", elapsed);
    return S_OK;
}

// Each pass sends one request and sorts its answer. A branch that continues must have changed
// something first, or the same request would go out without end. RpcExceptions raised inside the
// pass are turned into MAPI_E_NETWORK_ERROR, with the exact cause in m_hrSignIn.
HRESULT UserSession::Auth()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::Auth";
    // With m_bUseMailPort the user connection may be missing at this point: ParseAuthResponse
    // makes it once the administration service has named the port.
    if (!m_bUseMailPort && !m_pConnection) {
        return E_FAIL;
    }
    m_bServerCertError = FALSE;
    // Lives outside the loop so that the code and the trust choice from the prompt are still there
    // when the next pass builds its request.
    TwoFactorPrompt twoFactor;
    for (;;) {
        Util::AutoCriticalSection attempt(s_csSession);
        try {
            // A port from an earlier redirect must not outlive it. The connection is closed and
            // set back to the configured port, so this attempt starts at the profile's server
            // again.
            if (m_nRedirectPort != 0) {
                const unsigned removed = m_nRedirectPort;
                m_nRedirectPort = 0;
                if (m_pConnection) {
                    m_pConnection->Disconnect();
                    m_pConnection->SetPort(m_nPort);
                }
                KVX_AUTH_COMMENT(L"Redirect (port %d) removed prior to reauth.", static_cast<int>(removed));
            }
            Connection *connection = IsMultiUserBES() ? static_cast<Connection *>(m_pAdminConnection.get())
                                                      : m_pConnection.get();
            if (!connection) {
                return E_FAIL;
            }
            connection->SetCurrentUser(m_wsAccount.c_str());
            std::unique_ptr<Request> request;
            // Remembered for the whole pass, since the branch for a refused SSO request must know
            // how this request was made.
            const bool sso = !IsMultiUserBES() && connection->IsSSO();
            if (IsMultiUserBES()) {
                request = std::make_unique<AdminAuthRequest>(m_wsAccount.c_str(), m_wsPassword.c_str(),
                                                             m_wsServer.c_str());
            } else if (sso) {
                request = std::make_unique<SSOAuthRequest>(m_wsAuthToken.c_str());
            } else {
                // Both calls must come before the request is built: the first loads the trusted
                // token, the second may fill an empty password from another process of the user.
                Mapi::GetTrustedTokenFromProfile(m_wsTrustedToken);
                GetSharedSessionCredentials();
                request = std::make_unique<AuthRequest>(m_wsAccount.c_str(), m_wsPassword.c_str(), m_wsServer.c_str(),
                                                        twoFactor.code.c_str(), twoFactor.trustDevice,
                                                        m_wsTrustedToken.c_str());
            }
            Util::ScopedInterface<IXMLDOMDocument2> answer;
            try {
                connection->SendRequestSynchronous(*request, &answer.m_pHeld, function, __LINE__);
            } catch (const WinHttpException &e) {
                // The server wants a client certificate, so CertAuth decides the result. An
                // RpcException it throws still lands in the outer handler below.
                if (e.ExcepNum() == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED) {
                    return CertAuth();
                }
                throw;
            }
            // The fault and signedIn pointers refer into this object and end with the pass, which
            // is why the throws below copy the fault.
            OwnedResponse response(Response::Manager::NewResponse(answer.Get()));
            auto *fault = dynamic_cast<SoapFaultResponse *>(response.get());
            auto *signedIn = dynamic_cast<AuthResponse *>(response.get());

            // Must be tested before the success branch: an AuthResponse that asks for a code is
            // not a fault and would otherwise count as signed in. A refused code takes the same
            // path and is asked for again.
            if ((signedIn && signedIn->TwoFactorAuthRequired()) ||
                dynamic_cast<AccountServiceException_TWO_FACTOR_AUTH_FAILED *>(response.get())) {
                KVX_AUTH_COMMENT(L"AuthRequest needs valid Two-Factor code.");
                // The trusted token did not spare the user the code. It is emptied in the profile
                // as well, or the next pass would load and send the same one again.
                WipeHeld(m_wsTrustedToken);
                Mapi::SetTrustedTokenInProfile(m_wsTrustedToken);
                WipeText(twoFactor.code);
                const int chosen = TwoFactorCodeBox(twoFactor);
                if (chosen == IDOK) {
                    KVX_AUTH_COMMENT(L"User was prompted for 2FA code - IDOK returned - retrying Auth.");
                    continue;
                }
                if (chosen == IDCANCEL) {
                    if (gConnMgr.IsOffline()) {
                        KVX_AUTH_COMMENT(L"User was prompted for 2FA code - IDCANCEL returned - keeping Outlook offline.");
                    } else {
                        Util::UiSeam::ShowMessageBox(ParentWindow(),
                                                     Util::GetLocalizedString(L"TWOFACTOR_SWITCHING_OFFLINE"),
                                                     Util::GetLocalizedString(L"TWOFACTOR_DIALOG_CAPTION"), MB_OK);
                        KVX_AUTH_COMMENT(
                            L"User was prompted for 2FA code - IDCANCEL returned - switching Outlook offline.");
                        // The main thread must not wait for the switch, which needs its messages.
                        Mapi::SwitchOutlookToOfflineMode(g_logger.IsThreadName(L"MAIN    ") ? FALSE : TRUE);
                    }
                    m_bCredentialsEntered = FALSE;
                    m_dwAuthState = kAuthEnded;
                    return MAPI_E_USER_CANCEL;
                }
                KVX_AUTH_COMMENT(L"Attempt to prompt for two factor code failed - %d returned", chosen);
                throw AccountServiceException_TWO_FACTOR_AUTH_FAILED(answer.Get());
            }

            if (!fault) {
                // State for the next refusal is reset here, before the answer is read: the prompt
                // count starts anew and the expired mark no longer reaches a prompt.
                m_dwAuthState = kAuthenticated;
                ResetPasswordPromptCount();
                m_bAuthExpired = FALSE;
                if (IsMultiUserBES()) {
                    answer->setProperty(_bstr_t(L"SelectionLanguage"), _variant_t(L"XPath"));
                    answer->setProperty(_bstr_t(L"SelectionNamespaces"), _variant_t(kAdminSelectionNamespaces));
                } else {
                    Dom::SetSelection(answer.Get());
                }
                ParseAuthResponse(answer.Get());
                // Shared only after the server has accepted it, so a mistyped password does not
                // get to the user's other processes from here.
                SetSharedSessionCredentials();
                return S_OK;
            }

            // With SSO any fault that reaches this point means falling back to the password
            // request, without a prompt yet. Turning SSO off makes the next pass take the other
            // branch, so this happens once per call.
            if (sso) {
                KVX_RPC_ERROR(function)(L"SSO Auth failed for supplied token.");
                connection->SetSSO(FALSE);
                continue;
            }
            if (dynamic_cast<AccountServiceException_AUTH_FAILED *>(fault)) {
                PasswordPrompt prompt;
                prompt.authExpired = m_bAuthExpired;
                const int chosen = PasswordBox(prompt);
                if (chosen == IDOK) {
                    KVX_AUTH_COMMENT(L"User was prompted for password - IDOK returned - retrying Auth.");
                    // Marks the credentials for the write-back in AuthAndGetInfo. The account is
                    // taken over too, since the prompt may return another one.
                    m_bCredentialsEntered = TRUE;
                    m_wsAccount.assign(prompt.account.c_str());
                    SetPassword(prompt.password.c_str());
                    continue;
                }
                if (chosen == IDCANCEL) {
                    KVX_AUTH_COMMENT(L"User was prompted for password - IDCANCEL returned - Exiting outlook.");
                    // The prompt told the user: the refusal is not told again.
                    m_hrSignIn = m_hrSignInShown = MAPI_E_LOGON_FAILED;
                    m_bCredentialsEntered = FALSE;
                    CloseWindow(ParentWindow(), true);
                    m_dwAuthState = kAuthEnded;
                    return E_FAIL;
                }
                KVX_AUTH_COMMENT(L"Attempt to prompt for password failed - %d returned (error code: %s, error text: %s)",
                                 chosen, fault->ErrorCode(), fault->ExcepText());
                throw SoapFaultResponse(*fault);
            }
            if (dynamic_cast<AccountServiceException_CHANGE_PASSWORD *>(fault)) {
                KVX_AUTH_COMMENT(L"DEBUG: UIFlag %d", GetUIFlag());
                // Without a user interface the change cannot be asked for. S_OK with no token is
                // what AuthAndGetInfo recognises and turns into MAPI_E_LOGON_FAILED.
                if (!GetUIFlag()) {
                    return S_OK;
                }
                HRESULT ended = S_OK;
                if (PromptChangePassword(ended)) {
                    continue;
                }
                return ended;
            }
            if (dynamic_cast<AccountServiceException_TWO_FACTOR_SETUP_REQUIRED *>(fault)) {
                // The atomic increment gives the value 1 to exactly one caller, so two threads
                // refused at the same time do not both show the notice.
                if (InterlockedIncrement(&g_twoFactorSetupNotices) == 1) {
                    Util::UiSeam::ShowMessageBox(Util::FindClientWindow(),
                                                 Util::GetLocalizedString(L"TWOFACTOR_SETUP_REQUIRED"),
                                                 Util::GetLocalizedString(L"TWOFACTOR_DIALOG_CAPTION"), MB_ICONERROR);
                }
                CloseWindow(Util::FindClientWindow(), false);
                return E_FAIL;
            }
            if (dynamic_cast<ServiceException_INVALID_REQUEST *>(fault)) {
                // The text about the account name is for someone who has just typed it. With
                // stored credentials the branch ends quietly; in both cases AuthAndGetInfo sees
                // the missing token and fails the logon.
                if (m_bCredentialsEntered) {
                    if (MayShowErrors()) {
                        wchar_t text[512] = {};
                        _snwprintf(text, 511, Util::GetLocalizedString(L"MBOX_INVALIDTAG"), m_wsAccount.c_str());
                        Util::UiSeam::ShowMessageBox(ParentWindow(), text, Util::GetLocalizedString(L"MBOX_CAPTION_ERR"),
                                                     MB_ICONERROR);
                    }
                    m_bCredentialsEntered = FALSE;
                }
                CloseWindow(ParentWindow(), false);
                return S_OK;
            }
            if (auto *maintenance = dynamic_cast<AccountServiceException_MAINTENANCE_MODE *>(fault)) {
                // Thrown under its own type, because the copy as SoapFaultResponse below keeps
                // only the general part and would lose which fault it was.
                throw AccountServiceException_MAINTENANCE_MODE(*maintenance);
            }
            throw SoapFaultResponse(*fault);
        } catch (const RpcException &e) {
            KVX_RPC_WARNING(function)(L"Failed to authenticate");
            if (e.ExcepNum() == ERROR_WINHTTP_SECURE_FAILURE) {
                m_bServerCertError = TRUE;
            }
            m_hrSignIn = SignInResult(e, m_bSecure);
            // The checks run from cheap to costly: SpeaksTls is asked only on a plain connection
            // whose error may come from a secure port. The result then replaces the general cause.
            if (!m_bSecure && MayBeSecurePort(e) && m_pConnection && m_pConnection->SpeaksTls()) {
                KVX_AUTH_COMMENT(L"The server's port speaks TLS: the profile asks for a plain connection.");
                m_hrSignIn = kPlainToSecurePort;
            }
            return MAPI_E_NETWORK_ERROR;
        } catch (const Util::C_Exception &) {
            // Stands before the std::exception handler so that this type passes through unchanged
            // instead of ending as a message and E_FAIL.
            throw;
        } catch (const std::exception &e) {
            KVX_RPC_ERROR(function)(L"Auth failure. Error description: '%hs'.", e.what());
            if (MayShowErrors()) {
                wchar_t text[512];
                swprintf(text, 512, L"%hs", e.what());
                Util::UiSeam::ShowMessageBox(ParentWindow(), text, Util::GetLocalizedString(L"MBOX_CAPTION_ERR"),
                                             MB_ICONERROR);
                CloseWindow(ParentWindow(), false);
            }
            m_bCredentialsEntered = FALSE;
            m_dwAuthState = kAuthEnded;
            // Both members get the same value, so TellSignInFailure does not report again what the
            // box above has said.
            m_hrSignIn = m_hrSignInShown = E_FAIL;
            return E_FAIL;
        }
    }
}

// True to sign in again; false ends Auth with the result.
bool UserSession::PromptChangePassword(HRESULT &result)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::PromptChangePassword";
    for (;;) {
        // A new object for each round, so a refused password is not carried into the next prompt.
        PasswordChangePrompt change;
        const int chosen = ChangePasswordBox(change);
        if (chosen == IDOK) {
            KVX_AUTH_COMMENT(L"User was prompted for new password - IDOK returned - sending ChangePasswordRequest.");
            ChangePasswordRequest request(m_wsAccount.c_str(), m_wsPassword.c_str(), change.newPassword.c_str());
            Util::ScopedInterface<IXMLDOMDocument2> answer;
            // An exception from this call is not handled here; it goes to the handlers of Auth,
            // which calls this method inside its try block.
            AccountConnection()->SendRequestSynchronous(request, &answer.m_pHeld, function, __LINE__);
            OwnedResponse response(Response::Manager::NewResponse(answer.Get()));
            auto *fault = dynamic_cast<SoapFaultResponse *>(response.get());
            if (!fault) {
                // The answer is not searched for a token. The new password is stored and Auth
                // signs in with it, and the mark below gets it into the profile afterwards.
                SetPassword(change.newPassword.c_str());
                m_bCredentialsEntered = TRUE;
                return true;
            }
            if (!(Mapi::IsBESKVX() && !Util::IsBESUIApplicationType())) {
                // The fault's error code serves as the key of the localized text. After the box
                // the loop asks for another password.
                Util::UiSeam::ShowMessageBox(Util::FindClientWindow(), Util::GetLocalizedString(fault->ErrorCode()),
                                             Util::GetLocalizedString(L"PASSWORD_DIALOG_CAPTION"), MB_OK);
            }
            KVX_RPC_ERROR(function)(L"Korvex Password error: %s", fault->ExcepText());
            continue;
        }
        if (chosen == IDCANCEL) {
            // While the profile is being configured the window stays open, so cancelling ends just
            // this sign-in. During signon it is asked to close.
            if (m_hwndHandleOfConfigPropSheets) {
                KVX_AUTH_COMMENT(L"User was prompted for new password during profile configuration. IDCANCEL returned.");
            } else {
                KVX_AUTH_COMMENT(L"User was prompted for new password during signon. IDCANCEL returned.");
                CloseWindow(ParentWindow(), true);
            }
            m_bCredentialsEntered = FALSE;
            m_dwAuthState = kAuthEnded;
            result = E_FAIL;
            return false;
        }
        // A prompt that cannot be shown ends the sign-in instead of asking without end.
        KVX_RPC_ERROR(function)(L"Attempt to prompt for new password failed - %d returned", chosen);
        m_bCredentialsEntered = FALSE;
        m_dwAuthState = kAuthEnded;
        result = E_FAIL;
        return false;
    }
}

// Needs the selection namespaces already set on the document. Cleanup runs first, so that it
// cannot remove the values read from this answer.
void UserSession::ParseAuthResponse(IXMLDOMDocument2 *document)
{
    Cleanup();
    const bool admin = IsMultiUserBES();
    const wchar_t *const tokenQuery = admin ? L"//admin:authToken" : L"//account:authToken";
    const wchar_t *const lifetimeQuery = admin ? L"//admin:lifetime" : L"//account:lifetime";
    const wchar_t *const sessionQuery = admin ? L"//admin:sessionId" : L"//account:sessionId";
    ReadInto(document, tokenQuery, m_wsAuthToken);
    ReadInto(document, lifetimeQuery, m_wsLifeTime);
    ReadInto(document, sessionQuery, m_wsSessionId);
    if (!admin) {
        // The profile is written only if the answer carries a trusted token; otherwise the stored
        // one stays.
        if (ReadInto(document, L"//account:trustedToken", m_wsTrustedToken)) {
            Mapi::SetTrustedTokenInProfile(m_wsTrustedToken);
        }
    } else if (m_bUseMailPort) {
        // The token must be stored by now, as MailPort makes further calls that need it. With
        // ports 80 and 443 the user connection is made secure on 443; with an SSL port of 0 it is
        // made plain on 80.
        unsigned sslPort = 0;
        const unsigned mailPort = MailPort(sslPort);
        const unsigned port = sslPort ? sslPort : mailPort;
        NewUserConnection(port, sslPort ? TRUE : FALSE);
        if (sslPort) {
            UpdateSecureMailPortInProfile(sslPort, m_wsSessionProfileName.c_str());
        }
    }
    Mapi::FixFBUrl(static_cast<int>(Port()), m_bSecure, m_wsServer.c_str(), m_wsAuthToken.c_str());
}

// A fresh token can be refused as expired for a moment, so a NoOp is repeated until it passes.
// Other faults and connection errors end the wait at once. The session lock is held during the
// sleeps, so other threads that need the session wait too.
HRESULT UserSession::WaitForValidToken()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::WaitForValidToken";
    Util::AutoCriticalSection guard(s_csSession);
    if (!m_pConnection) {
        return E_FAIL;
    }
    for (DWORD retry = 0;; ++retry) {
        Util::ScopedInterface<IXMLDOMDocument2> answer;
        NoOpRequest noOp;
        try {
            m_pConnection->SendRequestSynchronous(noOp, &answer.m_pHeld, function, __LINE__);
        } catch (const RpcException &e) {
            KVX_AUTH_COMMENT(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
            return MAPI_E_NETWORK_ERROR;
        }
        try {
            OwnedResponse response(Response::Manager::NewResponse(answer.Get()));
            if (!dynamic_cast<SoapFaultResponse *>(response.get())) {
                return S_OK;
            }
            if (!dynamic_cast<ServiceException_AUTH_EXPIRED *>(response.get()) || retry >= kTokenWaitRetries) {
                KVX_RPC_ERROR(function)(L"Err on NoOp request.");
                return E_FAIL;
            }
        } catch (const Util::C_Exception &) {
            throw;
        } catch (...) {
            KVX_RPC_ERROR(function)(L"Unexpected exception");
            return E_FAIL;
        }
        // The pause doubles with each retry: 1000 shifted by 0, 1, 2 and 3 gives 1000, 2000, 4000
        // and 8000 ms.
        Sleep(1000u << retry);
        KVX_RPC_WARNING(function)(L"Auth expired - retrying (%d).", static_cast<int>(retry + 1));
    }
}

// Sharing is a convenience for the user's other processes: failures are logged and do not touch
// the sign-in, whose result is already decided.
void UserSession::SetSharedSessionCredentials()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::SetSharedSessionCredentials";
    if (m_pConnection && m_pConnection->IsSSO()) {
        KVX_AUTH_COMMENT(L"SSO - don't share");
        return;
    }
    if (IsMultiUserBES()) {
        KVX_AUTH_COMMENT(L"BES - don't share");
        return;
    }
    if (!m_cplUserSessSharedMemLock.GetCrossProcessLock()) {
        KVX_RPC_WARNING(function)(L"Timed out waiting for the shared credentials lock - not shared.");
        return;
    }
    KVX_AUTH_COMMENT(m_pSharedCredentials->HasMapping() ? L"Already mapped - updating" : L"New mapping created.");
    DWORD error = 0;
    // No case may return from here, since the lock other processes wait for is released after the
    // switch.
    switch (m_pSharedCredentials->Store(m_wsPassword.c_str(), &error)) {
    case SharedCredentials::StoreResult::Failed:
        KVX_RPC_ERROR(function)(L"Couldn't open mapping.  Err=%d", static_cast<int>(error));
        break;
    case SharedCredentials::StoreResult::TooLong:
        KVX_AUTH_COMMENT(L"Password too long to share.");
        break;
    case SharedCredentials::StoreResult::Unchanged:
        KVX_AUTH_COMMENT(L"Password unchanged.");
        break;
    case SharedCredentials::StoreResult::Added:
        KVX_AUTH_COMMENT(L"Password added to shared memory.");
        break;
    case SharedCredentials::StoreResult::Updated:
        KVX_AUTH_COMMENT(L"Password updated in shared memory.");
        break;
    }
    m_cplUserSessSharedMemLock.ReleaseCrossProcessLock();
}

// Fills m_wsPassword only if it is empty and the profile keeps none. When nothing is found the
// request goes out as it is, and a refusal brings up the password prompt.
void UserSession::GetSharedSessionCredentials()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::GetSharedSessionCredentials";
    if (m_pConnection && m_pConnection->IsSSO()) {
        KVX_AUTH_COMMENT(L"SSO - no share");
        return;
    }
    if (IsMultiUserBES()) {
        KVX_AUTH_COMMENT(L"BES - no share");
        return;
    }
    if (!m_wsPassword.empty()) {
        KVX_AUTH_COMMENT(L"Already got a password.");
        return;
    }
    if (Mapi::StorePassword()) {
        KVX_AUTH_COMMENT(L"Rely on stored password.");
        return;
    }
    if (!m_cplUserSessSharedMemLock.GetCrossProcessLock()) {
        KVX_RPC_WARNING(function)(L"Timed out waiting for the shared credentials lock - no share.");
        return;
    }
    DWORD error = 0;
    switch (m_pSharedCredentials->Fetch(m_wsPassword, &error)) {
    case SharedCredentials::FetchResult::NoMapping:
        KVX_AUTH_COMMENT(L"No mapping available.");
        break;
    case SharedCredentials::FetchResult::Failed:
        KVX_RPC_ERROR(function)(L"Couldn't open a mapping.  Err=%d", static_cast<int>(error));
        break;
    case SharedCredentials::FetchResult::Empty:
    case SharedCredentials::FetchResult::Invalid:
        KVX_AUTH_COMMENT(L"No usable password in the shared record.");
        break;
    case SharedCredentials::FetchResult::Fetched:
        KVX_AUTH_COMMENT(L"Credentials retrieved OK");
        break;
    }
    m_cplUserSessSharedMemLock.ReleaseCrossProcessLock();
}

}  // namespace Korvex::Rpc
