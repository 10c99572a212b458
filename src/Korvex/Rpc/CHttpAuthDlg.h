// The dialog that asks for the user name and password a server or a proxy demands (resource 100
// of KVXRPC32). The header line names what asks.
//   CHttpAuthDlg dialog;
//   dialog.m_wsTarget = L"mail.example.test:443";
//   if (dialog.DoModal(owner) == IDOK) { use dialog.m_wsUser, dialog.m_wsPassword }
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"
#include "Locale/CLocalizedDialog.h"
#include "Rpc/HttpAuthDlgResources.h"

namespace Korvex::Rpc {

class KVXRPC_API CHttpAuthDlg {
public:
    // At most this many characters of each entry are taken.
    static constexpr int kMaxEntry = 255;
    static constexpr size_t kMaxHeader = 1024;

    CHttpAuthDlg() = default;
    ~CHttpAuthDlg();
    CHttpAuthDlg(const CHttpAuthDlg &) = delete;
    CHttpAuthDlg &operator=(const CHttpAuthDlg &) = delete;

    // IDOK after "Log In", IDCANCEL otherwise (also when the dialog cannot be shown).
    INT_PTR DoModal(HWND parent);

    // The header line for a target: the localised text with the target in place of its "%s".
    static std::wstring HeaderText(const std::wstring &target);

    std::wstring m_wsUser;
    std::wstring m_wsPassword;
    std::wstring m_wsTarget;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnOkDialog();

    HWND m_hWnd = nullptr;
};

// The dialog's localisation table, built when KVXRPC32 loads.
extern KVXRPC_API Util::CLocalizedDialog g_HttpAuthDlgLocalization;

}  // namespace Korvex::Rpc
