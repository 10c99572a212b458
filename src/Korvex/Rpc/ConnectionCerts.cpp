// Connection: server and client certificates. A secure connection runs checked (WinHTTP verifies
// the certificate; failures are analysed and the user may trust the certificate) or trusted
// (WinHTTP's checks are off and every request's certificate must be the trusted one, compared
// before any byte of the request is sent).
#include <cwchar>
#include <string>

#include "Diagnostics/ErrorText.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Mapi/CertTrustMgr.h"
#include "Rpc/Connection.h"
#include "Rpc/UserAgent.h"
#include "Rpc/UserSession.h"
#include "Rpc/WinHttpException.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

// Judges the server certificate of a secure connection and attaches a client certificate to a
// request. A secure failure is examined in WinHTTP's callback or by a separate probe; both store
// the certificate with its fingerprint, then a bitmap of issues. HandleCertError weighs that
// state, the trust manager's records and the user's answer, and either puts the connection in
// trusted mode and asks for a retry, or reports failure. The trusted-mode checks compare the
// stored fingerprint, so the current certificate has to be stored before HoldsTrustedCert runs.
// Certificate and bitmap are each written under a lock of their own.
const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionCerts.cpp";
const wchar_t kHandleCertError[] = L"Korvex::Rpc::Connection::HandleCertError";
const wchar_t kSecureFailure[] = L"Korvex::Rpc::Connection::Handle_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE";
const wchar_t kCertAuth[] = L"Korvex::Rpc::Connection::SetCertAuthOptions";

using Util::AutoCriticalSection;
namespace LogBits = Util::LogBits;

#define KVX_CERT_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

// WinHTTP's own checks, off in trusted mode and for the certificate probe.
constexpr DWORD kIgnoreCertChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
// The four bits are 0x100, 0x200, 0x1000 and 0x2000, together 0x3300. A flag added or dropped
// above stops the build here.
static_assert(kIgnoreCertChecks == 0x3300, "trusted mode's security flags");

// The server policy's other switches (WinINet's flag values).
constexpr DWORD kPolicyIgnoreWrongUsage = 0x200;
// In IssuesFromChain these two join the unknown CA and date switches: 0x100 | 0x2000 | 0x200 |
// 0x80 gives 0x2380. The name switch, 0x1000, stays out of that sum, which keeps the name check
// alive.
constexpr DWORD kPolicyIgnoreRevocation = 0x80;

// The key usage identifier for client authentication, given to the certificate selection as its
// purpose.
constexpr char kClientAuthOid[] = "1.3.6.1.5.5.7.3.2";

// The level picks the log macro in LogCertIssues; a value other than Error and Warning is logged
// as a plain comment.
struct IssueLine {
    DWORD bit;
    DWORD level;  // Error, Warning or General
    const wchar_t *log;
};

// The rows are independent tests, not alternatives: a bitmap with several bits logs a line for
// each, in table order. A bit without a row goes unlogged but is still stored.
const IssueLine kIssueLines[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, LogBits::Warning,
     L"Failed to verify whether certificate has been revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, LogBits::Error,
     L"SSL certificate is invalid. Please check that the root CA certificate that signed this certificate is "
     L"installed in the Trusted Root Certificate Authorities node of Windows Certificate Store"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, LogBits::Warning, L"SSL certificate has been revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, LogBits::General, L"Unknown CA"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, LogBits::Warning,
     L"SSL certificate common name (host name field) is incorrect"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, LogBits::Warning,
     L"SSL certificate is not yet valid or has expired"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, LogBits::Error, L"WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE"},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, LogBits::Error, L"Internal error loading the SSL libraries"},
};

// Chain errors and the issue bits they stand for.
const struct {
    // A bit of the chain's dwErrorStatus. Errors can share an issue, as an untrusted root and a
    // partial chain do. An expired certificate under an untrusted root has 0x1 and 0x20 set here
    // and becomes CERT_DATE_INVALID with INVALID_CA, 0x20 | 0x8 = 0x28.
    DWORD chainError;
    DWORD issue;
} kChainIssues[] = {
    {CERT_TRUST_IS_UNTRUSTED_ROOT, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA},
    {CERT_TRUST_IS_PARTIAL_CHAIN, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA},
    {CERT_TRUST_IS_NOT_TIME_VALID, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID},
    {CERT_TRUST_IS_REVOKED, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT},
    {CERT_TRUST_IS_CYCLIC, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE},
};

// CRYPTDLG reads the selection record by its 32-bit layout on the shipping target.
static_assert(sizeof(void *) != 4 || sizeof(CertSelectStruct) == 68, "the selection record is 68 bytes");

// Null means that SetCertAuthOptions loads CRYPTDLG. One pointer serves every connection and is
// accessed without a lock, so it has to be set before other threads select certificates.
CertSelectFunction s_certSelector = nullptr;

// ClientCertFilter gets this as an LPARAM that points to a local of SetCertAuthOptions, so it is
// valid only while the selection call runs.
struct CertFilterData {
    std::wstring wanted;
};

BOOL WINAPI ClientCertFilter(PCCERT_CONTEXT certificate, LPARAM data, DWORD, DWORD)
{
    const auto *filter = reinterpret_cast<const CertFilterData *>(data);
    if (!certificate || !filter) {
        return FALSE;
    }
    wchar_t name[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const CERT_INFO *info = certificate->pCertInfo;
    // Both bounds are inclusive: a certificate still passes at exactly NotBefore or NotAfter.
    if (CompareFileTime(&now, &info->NotBefore) < 0 || CompareFileTime(&now, &info->NotAfter) > 0) {
        KVX_CERT_COMMENT(L"Cert: '%s' invalid date.", name);
        return FALSE;
    }
    wchar_t email[257] = {};
    CertGetNameStringW(certificate, CERT_NAME_EMAIL_TYPE, 0, nullptr, email, 257);
    // Without an e-mail name in the certificate the string is empty. That cannot match, because
    // the wanted text contains at least the "@".
    if (wcslen(email) <= 256 && CompareStringOrdinal(email, -1, filter->wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
        KVX_CERT_COMMENT(L"Cert: '%s (%s)' included in list.", name, email);
        return TRUE;
    }
    KVX_CERT_COMMENT(L"Cert: '%s (%s)' doesn't match user.", name, email);
    return FALSE;
}

// What the certificate probe saw at the sending-request status.
struct ProbeState {
    // An owned reference: it goes from the callback through FetchServerCertUnchecked to that
    // method's caller, who frees it.
    PCCERT_CONTEXT certificate = nullptr;
    // Set once the callback has closed the request handle, which must then not be closed a second
    // time.
    bool closed = false;
};

// Runs while WinHttpSendRequest is at work. At the sending-request status the TLS handshake is
// over, so the server's certificate can be queried. The context is the ProbeState given to
// WinHttpSendRequest.
void CALLBACK ProbeCallback(HINTERNET handle, DWORD_PTR context, DWORD status, void *, DWORD)
{
    auto *probe = reinterpret_cast<ProbeState *>(context);
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !probe || probe->closed) {
        return;
    }
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(certificate);
    // After a failed query the certificate stays null and the handle is closed all the same, so
    // the caller sees a probe without a result.
    if (WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size)) {
        probe->certificate = certificate;
    }
    // The probe exists for the certificate only: not one byte of its request goes out.
    probe->closed = true;
    // The flag is set before this call, so a notification raised by the closing itself would
    // return at the top.
    WinHttpCloseHandle(handle);
}

}  // namespace

// Returns the selector it replaces, so that a caller can put it back; null restores the CRYPTDLG
// path.
CertSelectFunction Connection::SetCertSelector(CertSelectFunction selector)
{
    CertSelectFunction previous = s_certSelector;
    s_certSelector = selector;
    return previous;
}

// Going from trusted to untrusted is refused while a session is open: the call logs an error and
// leaves the state as it was, with no result to tell the caller. Other changes are accepted, and
// any nonzero value is stored as TRUE.
void Connection::SetTrusted(int trusted)
{
    KVX_CERT_COMMENT(L"Trusted: %d", trusted);
    if (_hSession && _bTrusted && !trusted) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::SetTrusted")(
            L"Cannot handle transition from trusted to untrusted without tearing down connection");
        return;
    }
    _bTrusted = trusted ? TRUE : FALSE;
}

// When cleared, HandleCertError no longer retries silently because it knows the fingerprint; the
// user has to agree in the dialog.
void Connection::SetTrustable(int trustable)
{
    KVX_CERT_COMMENT(L"Trustable: %d", trustable);
    _bTrustable = trustable ? TRUE : FALSE;
}

// Replaces the whole bitmap instead of adding bits, so issues of an earlier failure do not linger.
void Connection::SetCertIssuesBitmap(DWORD issues)
{
    AutoCriticalSection lock(_csCertIssues);
    _dwCertIssuesBitmap = issues;
}

DWORD Connection::GetCertIssuesBitmap()
{
    AutoCriticalSection lock(_csCertIssues);
    return _dwCertIssuesBitmap;
}

// Hashes the encoded certificate, so a renewed certificate gets another fingerprint even if its
// subject is unchanged. Algorithm 0 selects CryptoAPI's default, SHA-1. The output may be used
// only after true.
bool Connection::CalcCertFingerprint(PCCERT_CONTEXT certificate, Util::FINGERPRINT &fingerprint)
{
    if (!certificate) {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::CalcCertFingerprint")(L"NULL certificate");
        return false;
    }
    DWORD size = 0;
    // With a null buffer the call only reports the digest's length. A digest that would not fill
    // the fingerprint exactly is rejected before the second call writes into it.
    if (!CryptHashCertificate(0, 0, 0, certificate->pbCertEncoded, certificate->cbCertEncoded, nullptr, &size) ||
        size != sizeof(fingerprint.bytes)) {
        return false;
    }
    size = sizeof(fingerprint.bytes);
    return CryptHashCertificate(0, 0, 0, certificate->pbCertEncoded, certificate->cbCertEncoded, fingerprint.bytes,
                                &size) != FALSE;
}

// Changes certificate and fingerprint under one lock, so they stay a pair. The certificate is
// duplicated, and the caller still frees its own reference. It must really hold one: the stored
// reference is freed first, and if that were the last, nothing would be left to duplicate. Null
// just clears both.
void Connection::SetServerCert(PCCERT_CONTEXT certificate)
{
    AutoCriticalSection lock(_csServerCert);
    if (_pServerCert) {
        CertFreeCertificateContext(_pServerCert);
        _pServerCert = nullptr;
    }
    // Cleared before the hash can fail, so the new certificate is never paired with its
    // predecessor's fingerprint.
    _fpServerCert = {};
    if (!certificate) {
        return;
    }
    _pServerCert = CertDuplicateCertificateContext(certificate);
    Util::FINGERPRINT fingerprint{};
    if (CalcCertFingerprint(_pServerCert, fingerprint)) {
        _fpServerCert = fingerprint;
    } else {
        KVX_RPC_ERROR(L"Korvex::Rpc::Connection::SetServerCert")(L"Unable to calc fingerprint");
    }
}

void Connection::SaveCertAndCalcFingerprint(HINTERNET request)
{
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(certificate);
    if (request && WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) &&
        certificate) {
        SetServerCert(certificate);
        // SetServerCert took a reference of its own, so the one from the query is released here;
        // otherwise each call would leak a certificate.
        CertFreeCertificateContext(certificate);
        return;
    }
    KVX_RPC_ERROR(L"Korvex::Rpc::Connection::SaveCertAndCalcFingerprint")(L"Failed to obtain server cert. Error: %d",
                                                                          static_cast<int>(GetLastError()));
}

// With issues 0x28 the INVALID_CA row (0x8) writes a comment and the CERT_DATE_INVALID row (0x20)
// a warning, and GetCertIssuesBitmap returns 0x28 afterwards.
void Connection::LogCertIssues(DWORD issues)
{
    for (const IssueLine &line : kIssueLines) {
        if (!(issues & line.bit)) {
            continue;
        }
        if (line.level == LogBits::Error) {
            KVX_RPC_ERROR(kSecureFailure)(L"%s", line.log);
        } else if (line.level == LogBits::Warning) {
            KVX_RPC_WARNING(kSecureFailure)(L"%s", line.log);
        } else {
            KVX_CERT_COMMENT(L"%s", line.log);
        }
        // Here the certificate itself is bad, not merely unknown or out of date, so an earlier
        // trust decision may not be reused without asking.
        if (line.bit == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) {
            SetTrustable(0);
        }
    }
    SetCertIssuesBitmap(issues);
}

// The context is a key for the context map and not an address, so it is cut to a DWORD before the
// lookup. An unknown key is logged and otherwise ignored.
void Connection::Handle_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE(HINTERNET request, DWORD_PTR context, DWORD status,
                                                               void *information, DWORD informationLength)
{
    WinHttpCallbackContext *found = GetFromContextMap(static_cast<DWORD>(context));
    if (!found || !found->connection) {
        KVX_RPC_ERROR(kSecureFailure)(L"NULL callback context");
        return;
    }
    Connection *connection = found->connection;
    connection->SaveCertAndCalcFingerprint(request);
    // The bits are read only if exactly one DWORD came along. Otherwise the certificate is stored
    // but the bitmap stays as it was.
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && information && informationLength == sizeof(DWORD)) {
        connection->LogCertIssues(*static_cast<const DWORD *>(information));
    }
}

// Gives a certificate fetched without WinHTTP's checks the same kind of issue bits that the
// callback delivers. An expired certificate with an untrusted root and a foreign host name gets
// 0x20 | 0x8 from the chain and 0x10 from the name check, together 0x38.
DWORD Connection::IssuesFromChain(PCCERT_CONTEXT certificate, const wchar_t *server)
{
    DWORD issues = 0;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store is searched too, so intermediates kept there can complete the
    // chain. If the call fails, the certificate counts as invalid, and LogCertIssues then clears
    // the trustable flag.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain)) {
        return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    }
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    for (const auto &row : kChainIssues) {
        if (status & row.chainError) {
            issues |= row.issue;
        }
    }
    // The name: the server policy with every other check switched off.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
    extra.cbSize = sizeof(extra);
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                      kPolicyIgnoreWrongUsage | kPolicyIgnoreRevocation;
    extra.pwszServerName = const_cast<wchar_t *>(server);
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    policy.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof(result);
    // The return value only says that the policy could be evaluated; the verdict is in dwError.
    // Just the name mismatch is taken from it, as the loop above has mapped the chain's errors.
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) &&
        static_cast<HRESULT>(result.dwError) == CERT_E_CN_NO_MATCH) {
        issues |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    }
    CertFreeCertificateChain(chain);
    return issues;
}

// Uses a session of its own, without a proxy, and leaves _hSession and _hRequest alone. Returns a
// reference that the caller must free, or null if any step up to the certificate query failed.
PCCERT_CONTEXT Connection::FetchServerCertUnchecked()
{
    ProbeState probe;
    // The user agent only: no cookie, credential, header or body of the request goes with it.
    const std::wstring agent = UserAgent::ForRequest(_lRequestNum, true);
    HINTERNET session =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connect = session ? WinHttpConnect(session, _pwszServer, static_cast<INTERNET_PORT>(_nPort), 0) : nullptr;
    HINTERNET request = connect ? WinHttpOpenRequest(connect, L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                : nullptr;
    if (request) {
        DWORD flags = kIgnoreCertChecks;
        // A connection made without WinHTTP's checks must never serve a later request.
        DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS |
                        WINHTTP_DISABLE_KEEP_ALIVE;
        WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
        // The 0 is the limit for name resolution and means none; the other three limits are the
        // connection's own.
        WinHttpSetTimeouts(request, 0, static_cast<int>(_dwConnectTimeout), static_cast<int>(_dwSendTimeout),
                           static_cast<int>(_dwReceiveTimeout));
        WinHttpSetStatusCallback(request, ProbeCallback, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
        // The result is ignored, because the callback closes the handle under the call; only
        // probe.certificate tells whether the probe worked. The session is synchronous, so the
        // local probe outlives the callback's use of it.
        WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0,
                           reinterpret_cast<DWORD_PTR>(&probe));
        // If the sending-request status was not reached, after a refused connection for instance,
        // the request is still open.
        if (!probe.closed) {
            WinHttpCloseHandle(request);
        }
    }
    // The connect handle is closed before the session it was made from.
    for (HINTERNET handle : {connect, session}) {
        if (handle) {
            WinHttpCloseHandle(handle);
        }
    }
    return probe.certificate;
}

// Takes a certificate as proof of a completed handshake. False does not prove the opposite: an
// unreachable host or a timeout gives no certificate either.
bool Connection::SpeaksTls()
{
    PCCERT_CONTEXT certificate = FetchServerCertUnchecked();
    if (!certificate) {
        return false;
    }
    CertFreeCertificateContext(certificate);
    return true;
}

// Leaves the same state as the secure failure callback, certificate and fingerprint first and then
// the bitmap, so HandleCertError can follow either of them.
bool Connection::ProbeServerCert()
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::ProbeServerCert";
    KVX_CERT_COMMENT(L"Secure failure without certificate details: probing the server certificate");
    ProbeState probe;
    probe.certificate = FetchServerCertUnchecked();
    if (!probe.certificate) {
        KVX_RPC_ERROR(self)(L"Failed to obtain server cert. Error: %d", static_cast<int>(GetLastError()));
        return false;
    }
    SetServerCert(probe.certificate);
    LogCertIssues(IssuesFromChain(probe.certificate, _pwszServer));
    CertFreeCertificateContext(probe.certificate);
    return true;
}

// Judges the stored fingerprint. The period is tested first, so even a known certificate fails
// once it is over. Log lines carry ChkGotExpectedCert's name, also when TrustedCertBeforeSend is
// the caller.
bool Connection::HoldsTrustedCert()
{
    const wchar_t *const self = L"Korvex::Rpc::Connection::ChkGotExpectedCert";
    int expired = 0;
    if (!Mapi::gCertTrustMgr.IsWithinTrustPeriod(expired)) {
        KVX_RPC_ERROR(self)(L"Certificate no longer within trust period");
        return false;
    }
    if (!Mapi::gCertTrustMgr.IsFingerprintTrusted(GetServerCertFingerprint())) {
        KVX_RPC_ERROR(self)(L"*** New certificate encountered ***");
        return false;
    }
    return true;
}

// Makes a mismatch look like a failed send: sendResult becomes 0 and the last error
// ERROR_WINHTTP_SECURE_FAILURE, the code for which SendRequestSynchronous turns to
// HandleCertError.
void Connection::ChkGotExpectedCert(int &sendResult)
{
    // Trusted mode only; the check runs for every request, not only a session's first.
    if (_bCatchCertErrors || !_bSecure) {
        return;
    }
    // The queries and logging below may overwrite the thread's last error, so the send's own is
    // kept and put back unless the certificate fails.
    const DWORD kept = GetLastError();
    if (_hRequest) {
        SaveCertAndCalcFingerprint(_hRequest);
        const bool held = HoldsTrustedCert();
        // Records that the check has run, not that it passed.
        _bDoneTrustedConnCertChk = TRUE;
        if (!held) {
            SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
            sendResult = 0;
            return;
        }
    }
    SetLastError(kept);
}

// Each call in trusted mode costs an additional handshake. False means that the certificate is not
// the trusted one or the trust period is over, so the request must not go out.
bool Connection::TrustedCertBeforeSend()
{
    if (_bCatchCertErrors || !_bSecure) {
        return true;
    }
    // Not every WinHTTP stops a request closed at the sending-request status: the certificate of
    // a fresh handshake is compared before the request itself goes.
    PCCERT_CONTEXT certificate = FetchServerCertUnchecked();
    if (!certificate) {
        return true;  // the send itself fails, or its own check runs
    }
    SetServerCert(certificate);
    CertFreeCertificateContext(certificate);
    return HoldsTrustedCert();
}

// Reports only a trust that has run out: if the period does not hold but expired stays 0, the
// answer is FALSE.
BOOL Connection::IsTrustPeriodExpired()
{
    if (!_bSecure || _bCatchCertErrors || !Mapi::gCertTrustMgr.TrustTimeExists()) {
        return FALSE;
    }
    int expired = 0;
    if (Mapi::gCertTrustMgr.IsWithinTrustPeriod(expired) || !expired) {
        return FALSE;
    }
    KVX_RPC_WARNING(L"Korvex::Rpc::Connection::IsTrustPeriodExpired")(
        L"Trust period has expired for a previously trusted connection");
    // Written directly, as SetTrusted would refuse this change while a session is open.
    _bTrusted = FALSE;
    return TRUE;
}

// A known certificate on a trustable connection is accepted silently; otherwise the dialog
// decides, where it may be shown. retry is written only on acceptance, so the caller must set it
// to 0 first. A denial throws, or returns quietly if throwIfDenied is 0.
void Connection::HandleCertError(DWORD error, int &retry, int throwIfDenied)
{
    if (_bTrusted) {
        KVX_RPC_ERROR(kHandleCertError)(L"Connection is already in trusted mode, but is still failing to connect");
        // Without this, a known fingerprint would send the connection into trusted mode again, to
        // fail the same way.
        SetTrustable(0);
    }
    int expired = 0;
    // Both must hold: a fingerprint trusted once no longer counts after the period has ended.
    const bool known = Mapi::gCertTrustMgr.IsWithinTrustPeriod(expired) &&
                       Mapi::gCertTrustMgr.IsFingerprintTrusted(GetServerCertFingerprint());
    bool accepted = false;
    if (known) {
        KVX_CERT_COMMENT(L"Cert already been trusted -> no need to show CertTrustDlg");
    }
    if (!known || !_bTrustable) {
        if (!_bCertTrustDlgAllowed) {
            KVX_RPC_WARNING(kHandleCertError)(L"Cert failure detected, but trust dlg not allowed");
        } else if (Util::IsOutlookAndEmbedding()) {
            KVX_RPC_WARNING(kHandleCertError)(L"CertTrustDlg suppressed because embedding");
        } else if (Mapi::gCertTrustMgr.ShowCertTrustDlg(this)) {
            KVX_RPC_WARNING(kHandleCertError)(L"User wants to connect despite invalid cert");
            accepted = true;
        } else {
            KVX_RPC_WARNING(kHandleCertError)(L"Connection denied -> no retry");
        }
    }
    // A known certificate on a connection that may no longer be trusted is not retried: the
    // trusted mode already failed with it.
    if ((known && _bTrustable) || accepted) {
        KVX_CERT_COMMENT(L"Placing connection in trusted mode + retrying");
        KVX_CERT_COMMENT(L"Trusted: %d", 1);
        _bTrusted = TRUE;
        retry = 1;
        return;
    }
    if (!throwIfDenied) {
        return;
    }
    WinHttpException exception(error, IsSSLError(error));
    // Issues and certificate go into the exception before Disconnect, while the connection still
    // has them. GetServerCert hands out a reference that is freed here.
    if (PCCERT_CONTEXT certificate = GetServerCert()) {
        exception.SetServerCertData(GetCertIssuesBitmap(), certificate);
        CertFreeCertificateContext(certificate);
    }
    Disconnect();
    throw exception;
}

// Attaches a certificate from the user's personal store to _hRequest, which must already be open.
// TRUE means that a certificate was chosen and both options were set.
BOOL Connection::SetCertAuthOptions()
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
    if (!store) {
        return FALSE;
    }
    CertFilterData filter;
    filter.wanted = std::wstring(_pwszCurrentUser ? _pwszCurrentUser : L"") + L"@" + (_pwszServer ? _pwszServer : L"");
    HWND parent = reinterpret_cast<HWND>(UserSession::GetUIParam());
    // The handle may be null or belong to a window that is gone; another client window then
    // becomes the dialog's parent.
    if (!IsWindow(parent)) {
        parent = Util::FindClientWindow();
    }
    PCCERT_CONTEXT chosen = nullptr;
    CertSelectStruct select{};
    select.dwSize = sizeof(select);
    select.hwndParent = parent;
    select.pTemplateName = L"";
    select.cCertStore = 1;
    select.arrayCertStore = &store;
    select.szPurposeOid = kClientAuthOid;
    // Room for exactly one certificate; the selection puts it in chosen, and this method has to
    // free it.
    select.cCertContext = 1;
    select.arrayCertContext = &chosen;
    select.lCustData = reinterpret_cast<LPARAM>(&filter);
    select.pfnFilter = ClientCertFilter;
    select.szHelpFileName = L"";
    BOOL selected = FALSE;
    // An installed selector replaces the library entirely: its FALSE does not lead on to CRYPTDLG.
    if (s_certSelector) {
        selected = s_certSelector(&select);
    } else if (HMODULE library = LoadLibraryW(L"CRYPTDLG.DLL")) {
        auto function = reinterpret_cast<CertSelectFunction>(
            reinterpret_cast<void *>(GetProcAddress(library, "CertSelectCertificateW")));
        if (function) {
            selected = function(&select);
        } else {
            KVX_RPC_ERROR(kCertAuth)(L"Failed to find CertSelectCertificateW. Error: %d",
                                     static_cast<int>(GetLastError()));
        }
        // Only after the call, since the function pointer is valid just as long as the library is
        // loaded.
        FreeLibrary(library);
    } else {
        KVX_RPC_ERROR(kCertAuth)(L"Failed to load CRYPTDLG.DLL");
    }
    if (!selected) {
        KVX_RPC_WARNING(kCertAuth)(L"CertSelectCertificateW returned FALSE - no cert found/selected");
    }
    BOOL result = FALSE;
    if (selected && chosen) {
        wchar_t name[256] = {};
        CertGetNameStringW(chosen, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
        KVX_CERT_COMMENT(L"Cert: '%s' selected.", name);
        result = TRUE;
        if (!WinHttpSetOption(_hRequest, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, const_cast<CERT_CONTEXT *>(chosen),
                              sizeof(CERT_CONTEXT))) {
            KVX_RPC_ERROR(kCertAuth)(L"Failed to set Certificate option. Error code: %d",
                                     static_cast<int>(GetLastError()));
            result = FALSE;
        }
        // Keeps WinHTTP from following a redirect with a request that carries the user's
        // certificate.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        if (result && !WinHttpSetOption(_hRequest, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable))) {
            KVX_RPC_ERROR(kCertAuth)(L"Failed to turn off auto-redirect option. Error code: %d",
                                     static_cast<int>(GetLastError()));
            result = FALSE;
        }
    }
    // Tested apart from selected, because a selection that returned FALSE may still have filled
    // the slot.
    if (chosen) {
        CertFreeCertificateContext(chosen);
    }
    CertCloseStore(store, 0);
    return result;
}

void Connection::DumpServerCertStruct()
{
    WINHTTP_CERTIFICATE_INFO info{};
    DWORD size = sizeof(info);
    if (!_hRequest || !WinHttpQueryOption(_hRequest, WINHTTP_OPTION_SECURITY_CERTIFICATE_STRUCT, &info, &size)) {
        KVX_CERT_COMMENT(L"WinHttpQueryOption returned %s", WinHTTPErrorToString(GetLastError()));
        return;
    }
    KVX_CERT_COMMENT(L"------------- Certificate Details -------------");
    const struct {
        const wchar_t *label;
        wchar_t *value;
    } rows[] = {
        {L"\nSubject", info.lpszSubjectInfo},
        {L"\nIssuer", info.lpszIssuerInfo},
        {L"\nProtocol Name", info.lpszProtocolName},
        {L"\nSignature Alg Name", info.lpszSignatureAlgName},
        {L"\nEncryption Alg Name", info.lpszEncryptionAlgName},
    };
    for (const auto &row : rows) {
        KVX_CERT_COMMENT(L"%s", row.label);
        // The label's leading newline is counted: with it "Subject" has 8 characters and gets 8
        // dashes.
        KVX_CERT_COMMENT(L"%s", std::wstring(wcslen(row.label), L'-').c_str());
        KVX_CERT_COMMENT(L"%s", row.value ? row.value : L"UNKNOWN");
        // WinHTTP allocates these strings and leaves it to the caller to free them with LocalFree.
        if (row.value) {
            LocalFree(row.value);
        }
    }
    KVX_CERT_COMMENT(L"\n-----------------------------------------------");
}

}  // namespace Korvex::Rpc
