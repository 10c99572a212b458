#include "Sync/CCompactKDBDialog.h"

#include <iterator>

#include "Locale/CLocalizedDialog.h"
#include "Sync/SynchronizerLog.h"
#include "Ui/UiSeam.h"

namespace Korvex::Sync {

namespace {

const wchar_t kSource[] = L"src\\Sp\\Sync\\CCompactKDBDialog.cpp";

// The localised texts of the dialog, made when the module is loaded.
Util::CLocalizedControl *g_controls[] = {
    new Util::CLocalizedCapion(L"ABOUT_KVX_PRODNAME"),
    new Util::CLocalizedLabel(IDC_KVX_COMPACT_MESSAGE, L"COMPACT_KDB_MSG1"),
    new Util::CLocalizedButton(IDYES, L"INHERITED_WARNING_IDOK"),
    new Util::CLocalizedButton(IDNO, L"INHERITED_WARNING_IDCANCEL"),
    new Util::CLocalizedCheckBox(IDC_KVX_COMPACT_DONT_SHOW, L"BAD_ADDIN_DDD"),
};
Util::CLocalizedDialog g_localized(g_controls, static_cast<unsigned>(std::size(g_controls)));

INT_PTR RunThroughSeam(HINSTANCE module, LPCWSTR dialogTemplate, HWND owner, DLGPROC proc, LPARAM param)
{
    return Util::UiSeam::ShowDialog(module, dialogTemplate, owner, proc, param);
}

}  // namespace

INT_PTR CCompactKDBDialog::DoModal(HWND parent)
{
    Runner() = &RunThroughSeam;
    return CDialogImpl::DoModal(parent);
}

LRESULT CCompactKDBDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL &)
{
    CenterWindow(m_hParent);
    SetFocus();
    g_localized.Localize(m_hWnd);
    return 0;
}

LRESULT CCompactKDBDialog::OnYes(WORD, WORD, HWND, BOOL &)
{
    EndDialog(IDYES);
    return 0;
}

LRESULT CCompactKDBDialog::OnNo(WORD, WORD, HWND, BOOL &)
{
    EndDialog(IDNO);
    return 0;
}

LRESULT CCompactKDBDialog::OnDoNotDisplayClicked(WORD, WORD, HWND, BOOL &)
{
    const bool checked = SendMessageW(GetDlgItem(IDC_KVX_COMPACT_DONT_SHOW), BM_GETCHECK, 0, 0) == BST_CHECKED;
    WriteAutoCompactEnabled(checked);
    return 0;
}

bool CCompactKDBDialog::WriteAutoCompactEnabled(bool checked)
{
    HKEY key = nullptr;
    const LONG opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key);
    if (opened != ERROR_SUCCESS) {
        // A standard user may not write the machine's settings: the offer stays as it is.
        SynchronizerLog::Warning(kSource, L"Korvex::Sync::CCompactKDBDialog::OnDoNotDisplayClicked", __LINE__)(
            L"could not open the machine's settings to write KDBAutoCompactEnabled, error %d", static_cast<int>(opened));
        return false;
    }
    const DWORD enabled = checked ? 0 : 1;
    const LONG written =
        RegSetValueExW(key, L"KDBAutoCompactEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&enabled), sizeof enabled);
    RegCloseKey(key);
    if (written != ERROR_SUCCESS) {
        SynchronizerLog::Warning(kSource, L"Korvex::Sync::CCompactKDBDialog::OnDoNotDisplayClicked", __LINE__)(
            L"could not write KDBAutoCompactEnabled, error %d", static_cast<int>(written));
        return false;
    }
    return true;
}

}  // namespace Korvex::Sync
