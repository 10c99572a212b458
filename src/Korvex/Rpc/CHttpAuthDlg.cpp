#include "Rpc/CHttpAuthDlg.h"

#include <iterator>

#include "KorvexTrace.h"
#include "Locale/CLocalizedControl.h"
#include "Locale/KorvexLocale.h"
#include "Ui/UiSeam.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\CHttpAuthDlg.cpp";

namespace LogBits = Util::LogBits;

#define KVX_DLG_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

Util::CLocalizedControl *s_httpAuthControls[] = {
    new Util::CLocalizedCapion(L"DLG_HTTP_AUTH_TITLE"),
    new Util::CLocalizedButton(IDCANCEL, L"DLG_HTTP_AUTH_CANCEL_BTN"),
    new Util::CLocalizedButton(IDOK, L"DLG_HTTP_AUTH_LOGIN_BTN"),
    new Util::CLocalizedLabel(IDC_HTTP_AUTH_USER_LABEL, L"DLG_HTTP_AUTH_USER"),
    new Util::CLocalizedLabel(IDC_HTTP_AUTH_PASSWORD_LABEL, L"DLG_HTTP_AUTH_PASS"),
};

HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

void Wipe(std::wstring &text)
{
    if (!text.empty()) {
        SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    }
    text.clear();
}

// An entry's text, at most kMaxEntry characters; the control's copy is not kept.
std::wstring EntryText(HWND dialog, int id)
{
    wchar_t text[CHttpAuthDlg::kMaxEntry + 1] = {};
    GetDlgItemTextW(dialog, id, text, static_cast<int>(std::size(text)));
    std::wstring value = text;
    SecureZeroMemory(text, sizeof(text));
    return value;
}

}  // namespace

Util::CLocalizedDialog g_HttpAuthDlgLocalization(s_httpAuthControls,
                                                 static_cast<unsigned>(std::size(s_httpAuthControls)));

CHttpAuthDlg::~CHttpAuthDlg()
{
    Wipe(m_wsUser);
    Wipe(m_wsPassword);
}

std::wstring CHttpAuthDlg::HeaderText(const std::wstring &target)
{
    const wchar_t *format = Util::GetLocalizedString(L"DLG_HTTP_AUTH_HEADER");
    std::wstring text = format ? format : L"";
    const size_t at = text.find(L"%s");
    if (at != std::wstring::npos) {
        text.replace(at, 2, target);
    }
    if (text.size() > kMaxHeader) {
        text.resize(kMaxHeader);
    }
    return text;
}

INT_PTR CHttpAuthDlg::DoModal(HWND parent)
{
    const INT_PTR result = Util::UiSeam::ShowDialog(ThisModule(), MAKEINTRESOURCEW(IDD_HTTP_AUTH), parent, DialogProc,
                                                    reinterpret_cast<LPARAM>(this));
    return result == IDOK ? IDOK : IDCANCEL;
}

INT_PTR CALLBACK CHttpAuthDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *dialog = reinterpret_cast<CHttpAuthDlg *>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CHttpAuthDlg *>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
        dialog->OnInitDialog();
        return TRUE;
    }
    if (!dialog || message != WM_COMMAND) {
        return FALSE;
    }
    switch (LOWORD(wParam)) {
    case IDOK:
        dialog->OnOkDialog();
        return TRUE;
    case IDCANCEL:
        EndDialog(window, IDCANCEL);
        return TRUE;
    case IDC_HTTP_AUTH_USER:
    case IDC_HTTP_AUTH_PASSWORD:
        // Change notifications of the entries need nothing.
        return TRUE;
    default:
        return FALSE;
    }
}

void CHttpAuthDlg::OnInitDialog()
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
    g_HttpAuthDlgLocalization.Localize(m_hWnd);
    SetDlgItemTextW(m_hWnd, IDC_HTTP_AUTH_HEADER, HeaderText(m_wsTarget).c_str());
}

void CHttpAuthDlg::OnOkDialog()
{
    KVX_DLG_COMMENT(L"CHttpAuthDlg::OnOkDialog: enter");
    Wipe(m_wsUser);
    Wipe(m_wsPassword);
    m_wsUser = EntryText(m_hWnd, IDC_HTTP_AUTH_USER);
    m_wsPassword = EntryText(m_hWnd, IDC_HTTP_AUTH_PASSWORD);
    EndDialog(m_hWnd, IDOK);
    KVX_DLG_COMMENT(L"CHttpAuthDlg::OnOkDialog: exit");
}

}  // namespace Korvex::Rpc
