// CertTrustMgr: the trust dialog and the connection-state line of the configuration sheet.
#include <string>

#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/CertTrustMgr.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/OOMUtil.h"
#include "Mapi/ProfileParams.h"
#include "Rpc/CCertTrustDlg.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/UserSession.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Mapi {

namespace {

// Sits in an unnamed namespace, so the same name in another source file, such as
// ClientSwitches.cpp, does not clash with it.
const wchar_t kSource[] = L"src\\Korvex\\Mapi\\CertTrustMgrUi.cpp";
const wchar_t kShow[] = L"Korvex::Mapi::CertTrustMgr::ShowCertTrustDlg";

using Util::AutoCriticalSection;

#define KVX_TRUST_UI_COMMENT KVX_RPC_COMMENT(Util::LogBits::AreaGeneral, Util::LogBits::General)

// A key without a localized string gives an empty text. The null test is needed because building a
// std::wstring from a null pointer is undefined.
std::wstring Text(const wchar_t *key)
{
    const wchar_t *text = Util::GetLocalizedString(key);
    return text ? text : L"";
}

}  // namespace

// Returns TRUE only when the user pressed connect and the trust was stored. Every suppressed,
// refused or failed case returns FALSE. The checks run before anything is acquired, so their early
// returns have nothing to release.
BOOL CertTrustMgr::ShowCertTrustDlg(Rpc::Connection *connection)
{
    AutoCriticalSection guard(m_cs);
    if (!connection) {
        KVX_RPC_ERROR(kShow)(L"NULL pConn");
        return FALSE;
    }
    const bool bes = IsBESKVX() != FALSE;
    if (bes && !Util::IsBESUIApplicationType()) {
        KVX_RPC_WARNING(kShow)(L"Cert Trust UI suppressed due to BES");
        return FALSE;
    }
    if (!Rpc::UserSession::GetUIFlag()) {
        KVX_RPC_WARNING(kShow)(L"Cert Trust UI suppressed due to UI flag");
        return FALSE;
    }
    if (Rpc::gConnMgr.IsOffline()) {
        KVX_RPC_WARNING(kShow)(L"Suppressing CertTrustDlg because offline");
        return FALSE;
    }
    if (Util::IsGloballySuppressCertTrustDlg()) {
        KVX_RPC_WARNING(kShow)(L"Suppressing CertTrustDlg because user opted not to connect for mail-enabled-app");
        return FALSE;
    }
    // A connection without a server name is treated as one with an empty name, which keeps null
    // out of the string and out of the comparison below.
    const std::wstring server = connection->GetServer() ? connection->GetServer() : L"";
    // Once a server name is held, the dialog is refused for any other name without asking the
    // user. The comparison is exact, letter case included.
    if (!m_wsServer.empty() && m_wsServer != server) {
        KVX_RPC_WARNING(kShow)(L"Denying CertTrustDlg for new server name");
        return FALSE;
    }
    KVX_TRUST_UI_COMMENT(L"Showing Cert Trust dialog");
    HWND owner = GetHWnd();
    // This context must be released with CertFreeCertificateContext. No return may be added
    // between here and the release at the end, or it would leak.
    PCCERT_CONTEXT certificate = connection->GetServerCert();
    const Util::FINGERPRINT fingerprint = connection->GetServerCertFingerprint();
    int expired = 0;
    const BOOL running = IsWithinTrustPeriod(expired);
    // Tells the dialog that the certificate differs from the trusted one while a trust period is
    // still running. Outside such a period the fingerprint is not looked up.
    const BOOL newCert = running && !IsFingerprintTrusted(fingerprint);
    INT_PTR result = 0;
    FILETIME until{};
    BOOL sessionOnly = FALSE;
    {
        Rpc::CCertTrustDlg dialog;
        dialog.SetCertInfo(server.c_str(), connection->GetCertIssuesBitmap(), certificate, expired, newCert,
                           connection->GetPurpose(), connection->IsTrustable());
        result = dialog.DoModal(owner);
        // The user's choices are copied out here because the dialog object is gone at the end of
        // this block.
        until = dialog.m_ftTrustUntil;
        sessionOnly = dialog.m_bSessionOnly;
    }
    BOOL authorised = FALSE;
    if (result == 0) {
        KVX_RPC_ERROR(kShow)(L"Error displaying trust dlg: %d", static_cast<int>(GetLastError()));
    }
    // With bes set, neither branch changes anything: no trust is stored, nothing is disconnected
    // and the result stays FALSE. Otherwise any result except connect, 0 from a failed dialog
    // included, takes the refusal path.
    if (result == IDC_CERT_TRUST_CONNECT) {
        if (!bes) {
            SetTrust(server.c_str(), certificate, &fingerprint, until, sessionOnly);
            authorised = TRUE;
        }
    } else if (!bes) {
        KVX_TRUST_UI_COMMENT(L"User opted to not connect");
        // Only a general-purpose connection with the lowest UI flag bit clear changes later
        // behaviour. Outlook is switched offline; any other process sets the global flag that is
        // tested at the top of this method, so later calls return before showing a dialog.
        if (connection->GetPurpose() == Rpc::CONN_PURPOSE_GENERAL && !(Rpc::UserSession::GetKorvexUIFlag() & 1)) {
            if (Util::GetApplicationType() == Util::AppTypeOutlook) {
                SwitchOutlookToOfflineMode(0);
            } else {
                Util::SetGloballySuppressCertTrustDlg(1);
            }
        }
        ClearTrust();
        Rpc::gConnMgr.DisconnectAll();
    }
    if (certificate) {
        CertFreeCertificateContext(certificate);
    }
    return authorised;
}

// The tests go from the worst state to the best, and the first match decides the text. The offline
// text also stands for a missing session or connection, a WinHTTP error and an unreadable profile.
std::wstring CertTrustMgr::GetLocalizedTrustString()
{
    AutoCriticalSection guard(m_cs);
    const std::wstring offline = Text(L"IDT_KORVEX_HTTP_CONNECTION_OFFLINE");
    Rpc::UserSession *session = Rpc::UserSession::GetInstance();
    Rpc::Connection *current = session ? session->GetCurrentConnect() : nullptr;
    if (Rpc::gConnMgr.IsOffline() || !current || current->GetLastWinHttpErr() != 0) {
        return offline;
    }
    IMAPISupport *support = Rpc::UserSession::GetSupportObject(Rpc::UserSession::GetGlobalProfileName());
    ProfileParams params;
    if (!support || FAILED(GetProfileParams(support, &params))) {
        return offline;
    }
    if (!params.bUseSecureConnection) {
        return Text(L"IDT_KORVEX_HTTP_CONNECTION_INSECURE");
    }
    if (!TrustTimeExists()) {
        return Text(L"IDT_KORVEX_HTTP_CONNECTION_SECURE");
    }
    std::wstring text = Text(L"IDT_KORVEX_HTTP_CONNECTION_TRUSTING") + L" ";
    // Trust for this session has no end time to show, so it is answered before the shared end time
    // is read.
    if (IsThisSession()) {
        return text + Text(L"IDC_KORVEX_HTTP_TRUST_UNTIL_RESTART");
    }
    FILETIME until{};
    {
        Util::AutoCrossProcessLock shared(m_cplCertTrustMgr, TRUE);
        // A FILETIME has two 32-bit halves, so it is copied under the cross-process lock to keep
        // them from being torn by a writer. The lock is released before the formatting.
        until = Shared()->ftUntil;
    }
    FILETIME local{};
    SYSTEMTIME when{};
    // The stored time is converted to local time first, then split into fields. The text shows the
    // time before the long date, in the user's locale.
    FileTimeToLocalFileTime(&until, &local);
    FileTimeToSystemTime(&local, &when);
    wchar_t time[64] = {};
    wchar_t date[128] = {};
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &when, nullptr, time, 64);
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &when, nullptr, date, 128);
    return text + time + L" " + date;
}

}  // namespace Korvex::Mapi
