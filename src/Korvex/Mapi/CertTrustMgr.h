// The user's decision to connect despite a failing server certificate: for this session or until
// a time, for that one certificate of one server. The decision lives in a 32-byte record that every
// process of this user's logon session shares (a file mapping of the session namespace named with
// the user's SID, open to that user only), guarded by a cross-process lock; a timed trust is also
// kept in the profile (PR_KORVEX_TRUST_CERT_UNTIL) so that it survives a restart.
//   if (gCertTrustMgr.IsWithinTrustPeriod(expired) && gCertTrustMgr.IsFingerprintTrusted(fp)) { connect }
// Lock order: the manager's critical section, then the cross-process lock.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <string_view>

#include "KvxExports.h"
#include "Locale/CLocalizedDialog.h"
#include "Mapi/Fingerprint.h"
#include "Threading/CriticalSection.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Rpc {
class Connection;
}

namespace Korvex::Mapi {

class KVXRPC_API CertTrustMgr {
public:
    // The shared record.
    struct Record {
        FILETIME ftUntil;
        BOOL bThisSession;
        Util::FINGERPRINT fingerprint;
    };

    CertTrustMgr();
    virtual ~CertTrustMgr();
    CertTrustMgr(const CertTrustMgr &) = delete;
    CertTrustMgr &operator=(const CertTrustMgr &) = delete;

    // A trust for another server than the one kept is refused and leaves nothing trusted.
    void SetTrust(const wchar_t *server, PCCERT_CONTEXT certificate, const Util::FINGERPRINT *fingerprint,
                  FILETIME until, BOOL thisSession);
    void ClearTrust();
    BOOL TrustTimeExists();
    BOOL IsWithinTrustPeriod(int &expired);
    // An all-zero fingerprint is never trusted.
    BOOL IsFingerprintTrusted(const Util::FINGERPRINT &fingerprint);
    BOOL IsThisSession();
    // A duplicate the caller frees with CertFreeCertificateContext, or null.
    PCCERT_CONTEXT GetTrustedCert();
    std::wstring GetTrustString();
    HWND GetHWnd();

    // Shows the trust dialog for the connection's certificate (one at a time in the process) and
    // records the trust the user grants; TRUE when the user authorised the connection. A refusal
    // of a general connection switches Outlook offline (elsewhere: no more dialogs), clears the
    // trust and disconnects every connection.
    BOOL ShowCertTrustDlg(Rpc::Connection *connection);
    // The configuration sheet's connection-state line.
    std::wstring GetLocalizedTrustString();

    // The persisted text of a timed trust (exposed for tests).
    static std::wstring TrustString(const FILETIME &until, const Util::FINGERPRINT &fingerprint);
    // The record's object names for a user SID text.
    static std::wstring MappingName(const std::wstring &sid);
    static std::wstring MutexName(const std::wstring &sid);

protected:
    void InitCache();
    // Parses a persisted trust text into the record (false when it is ignored); it reads only the
    // text's own characters, which need no terminator.
    static bool ParseTrustString(std::wstring_view text, Record &record);

private:
    bool OpenRecord();
    // The shared record, opened on first use (callers hold m_cs).
    Record *Shared();

    Util::CriticalSection m_cs;
    Util::CrossProcessLock m_cplCertTrustMgr;
    bool m_bCacheLoaded = false;
    std::wstring m_wsServer;
    PCCERT_CONTEXT m_pCert = nullptr;
    std::wstring m_wsTrustString;
    HANDLE m_hMapping = nullptr;
    Record *m_pRecord = nullptr;
    // Used when the shared record cannot be had (someone else owns its name).
    Record m_localRecord{};
};

extern KVXRPC_API CertTrustMgr gCertTrustMgr;
// The certificate-trust dialog's localisation table.
extern KVXRPC_API Util::CLocalizedDialog g_CertTrustDlgLocalization;

}  // namespace Korvex::Mapi
