#include "Rpc/CCertTrustDlg.h"

#include <cryptuiapi.h>

#include <initializer_list>

#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/CertTrustMgr.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/UserSession.h"
#include "Ui/UiSeam.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\CCertTrustDlg.cpp";
const wchar_t kDontConnect[] = L"CCertTrustDlg::OnBnClickedButDontConnect";

namespace LogBits = Util::LogBits;

#define KVX_DLG_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

struct IssueKey {
    DWORD bit;
    const wchar_t *key;
};

const IssueKey kIssueKeys[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, L"DLG_CERT_TRUST_LBSTRING_REVOKE_CHECK_FAILED"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, L"DLG_CERT_TRUST_LBSTRING_CORRUPT"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, L"DLG_CERT_TRUST_LBSTRING_REVOKED"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, L"DLG_CERT_TRUST_LBSTRING_UNKNOWN_CA"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, L"DLG_CERT_TRUST_LBSTRING_INVALID_CN"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, L"DLG_CERT_TRUST_LBSTRING_INVALID_DATE"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, L"DLG_CERT_TRUST_LBSTRING_WRONG_USAGE"},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, L"DLG_CERT_TRUST_LBSTRING_SECURITY_CHANNEL_ERROR"},
};

const wchar_t *const kPurposeKeys[] = {
    L"DLG_CERT_TRUST_LBL_LIST",         L"DLG_CERT_TRUST_LBL_LIST_SUBMIT",  L"DLG_CERT_TRUST_LBL_LIST_SYNC",
    L"DLG_CERT_TRUST_LBL_LIST_GALSYNC", L"DLG_CERT_TRUST_LBL_LIST_WAITSET", L"DLG_CERT_TRUST_LBL_LIST_AUTOUPGRADE",
};

const wchar_t *const kPeriodKeys[] = {
    L"DLG_CERT_TRUST_CBSTRING_THIS_SESSION", L"DLG_CERT_TRUST_CBSTRING_5_MINS",   L"DLG_CERT_TRUST_CBSTRING_1_HR",
    L"DLG_CERT_TRUST_CBSTRING_1_DAY",        L"DLG_CERT_TRUST_CBSTRING_1_WEEK", L"DLG_CERT_TRUST_CBSTRING_1_MONTH",
};
const unsigned kPeriodMinutes[] = {0, 5, 60, 1440, 10080, 40320};

// "Don't connect" is confirmed once per process outside Outlook.
volatile LONG s_lDontConnectAsked = 0;

std::wstring Text(const wchar_t *key)
{
    const wchar_t *text = Util::GetLocalizedString(key);
    return text ? text : L"";
}

// The texts put in place of the "%s" of a localised text, in order; nothing else is formatted.
std::wstring Substitute(std::wstring text, std::initializer_list<std::wstring> values)
{
    size_t from = 0;
    for (const std::wstring &value : values) {
        const size_t at = text.find(L"%s", from);
        if (at == std::wstring::npos) {
            break;
        }
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

CCertTrustDlg::CCertTrustDlg() = default;

CCertTrustDlg::~CCertTrustDlg()
{
    if (m_pCert) {
        CertFreeCertificateContext(m_pCert);
    }
}

void CCertTrustDlg::SetCertInfo(const wchar_t *server, DWORD issues, PCCERT_CONTEXT certificate, BOOL trustTimeExpired,
                                BOOL newCert, CONNECTION_PURPOSE purpose, BOOL trustable)
{
    m_wsServer = server ? server : L"";
    m_dwCertIssues = issues;
    if (m_pCert) {
        CertFreeCertificateContext(m_pCert);
    }
    m_pCert = certificate ? CertDuplicateCertificateContext(certificate) : nullptr;
    m_bTrustTimeExpired = trustTimeExpired;
    m_bNewCert = newCert;
    m_ePurpose = purpose;
    m_bTrustable = trustable;
}

const wchar_t *CCertTrustDlg::PurposeKey(CONNECTION_PURPOSE purpose)
{
    const int index = static_cast<int>(purpose);
    return index >= 0 && index < static_cast<int>(std::size(kPurposeKeys)) ? kPurposeKeys[index] : L"";
}

std::vector<std::wstring> CCertTrustDlg::IssueLines(DWORD issues, PCCERT_CONTEXT certificate,
                                                    const std::wstring &server)
{
    std::vector<std::wstring> lines;
    for (const IssueKey &issue : kIssueKeys) {
        if (!(issues & issue.bit)) {
            continue;
        }
        if (issue.bit == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
            wchar_t name[256] = {};
            if (!certificate ||
                CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256) <= 1) {
                continue;  // without the certificate's name the line says nothing
            }
            lines.push_back(Substitute(Text(issue.key), {name, server}));
        } else {
            lines.push_back(Text(issue.key));
        }
    }
    return lines;
}

unsigned CCertTrustDlg::PeriodMinutes(int choice, bool bes, bool &sessionOnly)
{
    sessionOnly = false;
    if (bes) {
        return kBesTrustMinutes;
    }
    if (choice == 0) {
        sessionOnly = true;
    }
    return choice >= 0 && choice < static_cast<int>(std::size(kPeriodMinutes)) ? kPeriodMinutes[choice] : 0;
}

FILETIME CCertTrustDlg::TrustUntil(const FILETIME &now, unsigned minutes)
{
    ULARGE_INTEGER value{};
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    value.QuadPart += minutes * kUnitsPerMinute;
    FILETIME until{};
    until.dwLowDateTime = value.LowPart;
    until.dwHighDateTime = value.HighPart;
    return until;
}

INT_PTR CCertTrustDlg::DoModal(HWND parent)
{
    const INT_PTR result = Util::UiSeam::ShowDialog(ThisModule(), MAKEINTRESOURCEW(IDD_CERT_TRUST), parent, DialogProc,
                                                    reinterpret_cast<LPARAM>(this));
    return result == -1 ? 0 : result;
}

INT_PTR CALLBACK CCertTrustDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *dialog = reinterpret_cast<CCertTrustDlg *>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CCertTrustDlg *>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
        dialog->OnInitDialog();
        return TRUE;
    }
    if (!dialog || message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) {
        return FALSE;
    }
    switch (LOWORD(wParam)) {
    case IDC_CERT_TRUST_PROCEED:
        dialog->OnBnClickedButProceed();
        return TRUE;
    case IDC_CERT_TRUST_CONNECT:
        dialog->OnBnClickedButConnect();
        return TRUE;
    case IDC_CERT_TRUST_DONT_CONNECT:
    case IDCANCEL:
        dialog->OnBnClickedButDontConnect();
        return TRUE;
    case IDC_CERT_TRUST_VIEWCERT:
        dialog->OnBnClickedViewCert();
        return TRUE;
    case IDC_CERT_TRUST_DETAILS:
        dialog->Fold(!dialog->m_bDetailsFolded);
        return TRUE;
    default:
        return FALSE;
    }
}

void CCertTrustDlg::OnInitDialog()
{
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    RECT outer{};
    RECT own{};
    GetWindowRect(m_hWnd, &own);
    if (owner && GetWindowRect(owner, &outer)) {
        const LONG width = own.right - own.left;
        const LONG height = own.bottom - own.top;
        SetWindowPos(m_hWnd, nullptr, outer.left + ((outer.right - outer.left) - width) / 2,
                     outer.top + ((outer.bottom - outer.top) - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Mapi::g_CertTrustDlgLocalization.Localize(m_hWnd);
    SendDlgItemMessageW(m_hWnd, IDC_CERT_TRUST_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(32513))), 0);  // IDI_ERROR
    SetWindowTextW(m_hWnd, Substitute(Text(L"DLG_CERT_TRUST_TITLE"), {m_wsServer}).c_str());

    std::wstring text = *PurposeKey(m_ePurpose) ? Text(PurposeKey(m_ePurpose)) : std::wstring();
    text += L"\n\n";
    if (m_bTrustTimeExpired) {
        text += Text(L"DLG_CERT_TRUST_LBL_LIST_ADDITIONAL_TIME_EXPIRED");
    } else if (m_bNewCert) {
        text += Text(L"DLG_CERT_TRUST_LBL_LIST_ADDITIONAL_NEW_CERT");
    }
    SetDlgItemTextW(m_hWnd, IDC_CERT_TRUST_TEXT, text.c_str());
    if (m_bTrustable) {
        SetDlgItemTextW(m_hWnd, IDC_CERT_TRUST_WARNING, Text(L"DLG_CERT_TRUST_LBL_WARNING").c_str());
    } else {
        SetDlgItemTextW(m_hWnd, IDC_CERT_TRUST_WARNING, Text(L"DLG_CERT_TRUST_LBL_WARNING_CANT_TRUST").c_str());
        EnableWindow(GetDlgItem(m_hWnd, IDC_CERT_TRUST_PROCEED), FALSE);
    }

    for (const std::wstring &line : IssueLines(m_dwCertIssues, m_pCert, m_wsServer)) {
        KVX_DLG_COMMENT(L"%s", line.c_str());
        SendDlgItemMessageW(m_hWnd, IDC_CERT_TRUST_ISSUES, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    if (!Mapi::IsBESKVX()) {
        for (const wchar_t *key : kPeriodKeys) {
            SendDlgItemMessageW(m_hWnd, IDC_CERT_TRUST_PERIOD, CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(Text(key).c_str()));
        }
        SendDlgItemMessageW(m_hWnd, IDC_CERT_TRUST_PERIOD, CB_SETCURSEL, 0, 0);
    }

    // Folded, the dialog ends 4 pixels below the fold mark; unfolded as far below the unfold mark
    // as that mark is tall.
    RECT fold{};
    RECT unfold{};
    GetWindowRect(GetDlgItem(m_hWnd, IDC_CERT_TRUST_FOLD_MARK), &fold);
    GetWindowRect(GetDlgItem(m_hWnd, IDC_CERT_TRUST_UNFOLD_MARK), &unfold);
    GetWindowRect(m_hWnd, &own);
    m_lFoldedHeight = fold.top - own.top + 4;
    m_lUnfoldedHeight = unfold.bottom + (unfold.bottom - unfold.top) - own.top;
    Fold(true);
}

void CCertTrustDlg::Fold(bool folded)
{
    m_bDetailsFolded = folded ? TRUE : FALSE;
    RECT own{};
    GetWindowRect(m_hWnd, &own);
    SetWindowPos(m_hWnd, nullptr, 0, 0, own.right - own.left, folded ? m_lFoldedHeight : m_lUnfoldedHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetDlgItemTextW(m_hWnd, IDC_CERT_TRUST_DETAILS,
                    Text(folded ? L"DLG_CERT_TRUST_BUT_DETAILS_FOLDED" : L"DLG_CERT_TRUST_BUT_DETAILS_UNFOLDED").c_str());
}

void CCertTrustDlg::OnBnClickedButProceed()
{
    for (int id : {IDC_CERT_TRUST_PROCEED, IDC_CERT_TRUST_CONTACT_ADMIN, IDC_CERT_TRUST_WARNING}) {
        ShowWindow(GetDlgItem(m_hWnd, id), SW_HIDE);
    }
    for (int id : {IDC_CERT_TRUST_PERIOD_LABEL, IDC_CERT_TRUST_PERIOD, IDC_CERT_TRUST_CONNECT}) {
        ShowWindow(GetDlgItem(m_hWnd, id), SW_SHOW);
    }
}

void CCertTrustDlg::OnBnClickedButConnect()
{
    const int choice = static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_CERT_TRUST_PERIOD, CB_GETCURSEL, 0, 0));
    KVX_DLG_COMMENT(L"%d", choice);
    bool sessionOnly = false;
    const unsigned minutes = PeriodMinutes(choice, Mapi::IsBESKVX() != FALSE, sessionOnly);
    m_bSessionOnly = sessionOnly ? TRUE : FALSE;
    m_ftTrustUntil = {};
    if (!sessionOnly) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        m_ftTrustUntil = TrustUntil(now, minutes);
    }
    EndDialog(m_hWnd, IDC_CERT_TRUST_CONNECT);
}

void CCertTrustDlg::OnBnClickedButDontConnect()
{
    UINT type = MB_ICONWARNING;
    std::wstring text;
    std::wstring caption;
    if (Util::GetApplicationType() == Util::AppTypeOutlook) {
        if ((UserSession::GetKorvexUIFlag() & 1) || !m_bTrustable) {
            EndDialog(m_hWnd, IDC_CERT_TRUST_DONT_CONNECT);
            return;
        }
        type |= MB_YESNO;
        text = Text(L"MBOX_CONFIRM_OFFLINE");
        caption = Text(L"MBOX_CAPTION_CONFIRM_OFFLINE");
    } else {
        if (InterlockedIncrement(&s_lDontConnectAsked) > 1) {
            EndDialog(m_hWnd, IDC_CERT_TRUST_DONT_CONNECT);
            return;
        }
        type |= MB_OKCANCEL;
        text = Text(L"MBOX_CONFIRM_DONT_CONNECT");
        caption = Text(L"MBOX_CAPTION_CONFIRM_DONT_CONNECT");
    }
    const int answer = Util::UiSeam::ShowMessageBox(Mapi::gCertTrustMgr.GetHWnd(), text.c_str(), caption.c_str(), type);
    if (answer == 0) {
        KVX_RPC_ERROR(kDontConnect)(L"Failed to display prompt. Error:%d", static_cast<int>(GetLastError()));
    } else if (answer == IDYES || answer == IDOK) {
        EndDialog(m_hWnd, IDC_CERT_TRUST_DONT_CONNECT);
    } else {
        KVX_DLG_COMMENT(L"User cancelled 'Don't connect'");
    }
}

void CCertTrustDlg::OnBnClickedViewCert()
{
    const wchar_t *const self = L"CCertTrustDlg::OnBnClickedViewCert";
    if (!m_pCert) {
        KVX_RPC_ERROR(self)(L"Certificate unavailable");
        return;
    }
    using ViewFunction = BOOL(WINAPI *)(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW, BOOL *);
    HMODULE library = LoadLibraryW(L"cryptui.dll");
    auto view = library ? reinterpret_cast<ViewFunction>(
                              reinterpret_cast<void *>(GetProcAddress(library, "CryptUIDlgViewCertificateW")))
                        : nullptr;
    CRYPTUI_VIEWCERTIFICATE_STRUCTW record{};
    record.dwSize = sizeof(record);
    record.hwndParent = m_hWnd;
    record.dwFlags = CRYPTUI_DISABLE_EDITPROPERTIES | CRYPTUI_DISABLE_ADDTOSTORE;
    record.pCertContext = m_pCert;
    BOOL changed = FALSE;
    if (!view || !view(&record, &changed)) {
        KVX_RPC_ERROR(self)(L"Failed to display cert ui. Error: %08X", static_cast<unsigned>(GetLastError()));
    }
    if (library) {
        FreeLibrary(library);
    }
}

}  // namespace Korvex::Rpc
