// The dialog that asks whether to connect despite a failing server certificate (resource 200 of
// KVXRPC32). It lists the certificate's problems and, after "Connect Despite the Risks", lets the
// user choose how long to trust it; "Don't Connect" asks for confirmation first.
//   CCertTrustDlg dialog;
//   dialog.SetCertInfo(server, issues, certificate, expired, newCert, purpose, trustable);
//   if (dialog.DoModal(owner) == IDC_CERT_TRUST_CONNECT) { record dialog.m_ftTrustUntil, m_bSessionOnly }
// The rules it applies (texts, period, confirmation) are static members that tests call directly.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "KvxExports.h"
#include "Rpc/CertTrustDlgResources.h"
#include "Rpc/Connection.h"

namespace Korvex::Rpc {

class KVXRPC_API CCertTrustDlg {
public:
    // The BES edition's period, whatever the choice.
    static constexpr unsigned kBesTrustMinutes = 4838400;
    static constexpr ULONGLONG kUnitsPerMinute = 600000000ULL;

    CCertTrustDlg();
    ~CCertTrustDlg();
    CCertTrustDlg(const CCertTrustDlg &) = delete;
    CCertTrustDlg &operator=(const CCertTrustDlg &) = delete;

    void SetCertInfo(const wchar_t *server, DWORD issues, PCCERT_CONTEXT certificate, BOOL trustTimeExpired,
                     BOOL newCert, CONNECTION_PURPOSE purpose, BOOL trustable);
    // IDC_CERT_TRUST_CONNECT when the user authorised the connection, IDC_CERT_TRUST_DONT_CONNECT
    // when not, 0 when the dialog could not be shown.
    INT_PTR DoModal(HWND parent);

    // The key of the first sentence for a purpose (empty for an unknown one).
    static const wchar_t *PurposeKey(CONNECTION_PURPOSE purpose);
    // The lines of the issue list, in bit order; the name line needs the certificate's name.
    static std::vector<std::wstring> IssueLines(DWORD issues, PCCERT_CONTEXT certificate, const std::wstring &server);
    // The minutes of a period choice (0 this session only, 1 five minutes ... 5 a month).
    static unsigned PeriodMinutes(int choice, bool bes, bool &sessionOnly);
    // The trust-until time of a period from now (UTC, 100 ns units).
    static FILETIME TrustUntil(const FILETIME &now, unsigned minutes);

    DWORD m_dwCertIssues = 0;
    PCCERT_CONTEXT m_pCert = nullptr;
    std::wstring m_wsServer;
    FILETIME m_ftTrustUntil = {};
    BOOL m_bSessionOnly = FALSE;
    BOOL m_bTrustTimeExpired = FALSE;
    BOOL m_bNewCert = FALSE;
    BOOL m_bDetailsFolded = TRUE;
    CONNECTION_PURPOSE m_ePurpose = CONN_PURPOSE_GENERAL;
    BOOL m_bTrustable = TRUE;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void Fold(bool folded);
    void OnBnClickedButProceed();
    void OnBnClickedButConnect();
    void OnBnClickedButDontConnect();
    void OnBnClickedViewCert();

    HWND m_hWnd = nullptr;
    LONG m_lFoldedHeight = 0;
    LONG m_lUnfoldedHeight = 0;
};

}  // namespace Korvex::Rpc
