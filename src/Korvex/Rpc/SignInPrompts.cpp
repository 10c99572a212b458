#include "Rpc/SignInPrompts.h"

#include <iterator>
#include <vector>

#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "KorvexTrace.h"
#include "Locale/CLocalizedDialog.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/ClientSwitches.h"
#include "Rpc/SignInDialogIds.h"
#include "Rpc/UserSession.h"
#include "Ui/UiSeam.h"

namespace Korvex::Rpc {

namespace {

using Util::CLocalizedButton;
using Util::CLocalizedCapion;
using Util::CLocalizedControl;
using Util::CLocalizedDialog;
using Util::CLocalizedLabel;
using Util::LogBits::AreaConn;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\SignInPrompts.cpp";
const wchar_t kStoreModule[] = L"KVXSTORE32.dll";

#define KVX_PROMPT_COMMENT KVX_RPC_COMMENT(AreaConn, General)

// Raised by PasswordBox, changed only under the session lock of the sign-in.
int g_passwordPromptCount = 0;

CLocalizedControl *s_passwordControls[] = {
    new CLocalizedCapion(L"PASSWORD_DIALOG_CAPTION"),
    new CLocalizedButton(IDOK, L"PASSWORD_DIALOG_IDOK"),
    new CLocalizedButton(IDCANCEL, L"PASSWORD_DIALOG_IDCANCEL"),
    new CLocalizedLabel(IDC_KVX_PASSWORD_MESSAGE, L"PASSWORD_DIALOG_IDC_UNABLE"),
    new CLocalizedLabel(IDC_KVX_USERNAME_LABEL, L"PASSWORD_DIALOG_IDC_USERNAME"),
    new CLocalizedLabel(IDC_KVX_PASSWORD_LABEL, L"PASSWORD_DIALOG_IDC_PASSWORD"),
    new CLocalizedLabel(IDC_KVX_CONFIRM_LABEL, L"PASSWORD_DIALOG_IDC_CONFIRM2"),
};
CLocalizedDialog s_passwordTable(s_passwordControls, static_cast<unsigned>(std::size(s_passwordControls)));

CLocalizedControl *s_twoFactorControls[] = {
    new CLocalizedCapion(L"TWOFACTOR_DIALOG_CAPTION"),
    new CLocalizedButton(IDOK, L"TWOFACTOR_DIALOG_IDOK"),
    new CLocalizedButton(IDCANCEL, L"TWOFACTOR_DIALOG_IDCANCEL"),
    new CLocalizedLabel(IDC_KVX_CODE_LABEL, L"TWOFACTOR_DIALOG_IDC_CODE"),
    new CLocalizedButton(IDC_KVX_REMEMBER, L"TWOFACTOR_DIALOG_IDC_REMEMBER"),
};
CLocalizedDialog s_twoFactorTable(s_twoFactorControls, static_cast<unsigned>(std::size(s_twoFactorControls)));

CLocalizedControl *s_changeControls[] = {
    new CLocalizedCapion(L"CHANGE_PASSWORD_CAPTION"),
    new CLocalizedButton(IDOK, L"CHANGE_PASSWORD_IDOK"),
    new CLocalizedLabel(IDC_KVX_CHANGE_NEW_LABEL, L"CHANGE_PASSWORD_IDC_NEWPASSWORD_L"),
    new CLocalizedLabel(IDC_KVX_CHANGE_CONFIRM_LABEL, L"CHANGE_PASSWORD_IDC_CONFIRM_L"),
    new CLocalizedLabel(IDC_KVX_CHANGE_MESSAGE, L"CHANGE_PASSWORD_IDC_INVALID"),
};
CLocalizedDialog s_changeTable(s_changeControls, static_cast<unsigned>(std::size(s_changeControls)));

HWND PromptParent()
{
    HWND param = reinterpret_cast<HWND>(UserSession::GetUIParam());
    return IsWindow(param) ? param : Util::FindClientWindow();
}

bool OutsideBESUI()
{
    return Mapi::IsBESKVX() && !Util::IsBESUIApplicationType();
}

void LogNoDialog(const char *block)
{
    KVX_PROMPT_COMMENT(L"%hs - m_nKorvexUIFlag = %d", block, static_cast<int>(UserSession::GetKorvexUIFlag()));
    KVX_PROMPT_COMMENT(L"%hs - m_bUIFlag = %d", block, UserSession::GetUIFlag());
    KVX_PROMPT_COMMENT(L"INFO: UIFlag = %d, KorvexUIFlag = %d", UserSession::GetUIFlag(),
                       static_cast<int>(UserSession::GetKorvexUIFlag()));
}

// The modal dialog over the parent, which is enabled again afterwards; -1 when the module with the
// templates is not loaded.
int ShowPrompt(int templateId, DLGPROC proc, void *record, const wchar_t *function)
{
    HWND parent = PromptParent();
    HMODULE store = GetModuleHandleW(kStoreModule);
    INT_PTR result = -1;
    if (!store) {
        KVX_RPC_ERROR(function)(L"Failed to get handle to %s", kStoreModule);
    } else {
        result = Util::UiSeam::ShowDialog(store, MAKEINTRESOURCEW(templateId), parent, proc,
                                          reinterpret_cast<LPARAM>(record));
    }
    if (parent) {
        EnableWindow(parent, TRUE);
    }
    return static_cast<int>(result);
}

// The field's whole text; the copy it was read through is wiped.
std::wstring FieldText(HWND dialog, int id)
{
    const int length = GetWindowTextLengthW(GetDlgItem(dialog, id));
    if (length <= 0) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    GetDlgItemTextW(dialog, id, buffer.data(), length + 1);
    std::wstring text(buffer.data());
    SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
    return text;
}

void Warn(HWND dialog, const wchar_t *key, const wchar_t *captionKey)
{
    Util::UiSeam::ShowMessageBox(dialog, Util::GetLocalizedString(key), Util::GetLocalizedString(captionKey),
                                 MB_OK | MB_ICONWARNING);
}

template <typename Record>
Record *RecordOf(HWND dialog)
{
    return reinterpret_cast<Record *>(GetWindowLongPtrW(dialog, DWLP_USER));
}

}  // namespace

void WipeText(std::wstring &text)
{
    if (!text.empty()) {
        SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    }
    text.clear();
}

PasswordPrompt::~PasswordPrompt()
{
    WipeText(password);
}

TwoFactorPrompt::~TwoFactorPrompt()
{
    WipeText(code);
}

PasswordChangePrompt::~PasswordChangePrompt()
{
    WipeText(newPassword);
}

void ResetPasswordPromptCount()
{
    g_passwordPromptCount = 0;
}

int PasswordBox(PasswordPrompt &prompt)
{
    const wchar_t *const function = L"PasswordBox";
    ::CLogBlock block(AreaConn, Util::LogBits::FnInternal, function, L"");
    KVX_PROMPT_COMMENT(L"%hs - m_bUIFlag = %d", "PasswordBox", UserSession::GetUIFlag());
    if (!UserSession::GetUIFlag() || (UserSession::GetKorvexUIFlag() & 1) || Util::IsOutlookAndEmbedding()) {
        LogNoDialog("PasswordBox");
        return kNoDialogAllowed;
    }
    if (OutsideBESUI()) {
        return kNoDialogAllowed;
    }
    if (g_passwordPromptCount == 3) {
        Util::UiSeam::ShowMessageBox(PromptParent(), Util::GetLocalizedString(L"MBOX_VALIDATE_CLOSE"),
                                     Util::GetLocalizedString(L"MBOX_CAPTION_AUTHFAILURE"), MB_OK | MB_ICONWARNING);
        g_passwordPromptCount = 4;
        return IDCANCEL;
    }
    if (g_passwordPromptCount > 3) {
        return IDCANCEL;
    }
    ++g_passwordPromptCount;
    KVX_PROMPT_COMMENT(L"PasswordBox: UIParam = %p", reinterpret_cast<void *>(UserSession::GetUIParam()));
    return ShowPrompt(IDD_KVX_PASSWORD, PasswordBoxDlgProc, &prompt, function);
}

int TwoFactorCodeBox(TwoFactorPrompt &prompt)
{
    const wchar_t *const function = L"TwoFactorCodeBox";
    ::CLogBlock block(AreaConn, Util::LogBits::FnInternal, function, L"");
    KVX_PROMPT_COMMENT(L"%hs - m_bUIFlag = %d", "TwoFactorCodeBox", UserSession::GetUIFlag());
    if (!UserSession::GetUIFlag() || Util::IsOutlookAndEmbedding()) {
        LogNoDialog("TwoFactorCodeBox");
        return kNoDialogAllowed;
    }
    if (OutsideBESUI()) {
        return kNoDialogAllowed;
    }
    KVX_PROMPT_COMMENT(L"TwoFactorCodeBox: UIParam = %p", reinterpret_cast<void *>(UserSession::GetUIParam()));
    return ShowPrompt(IDD_KVX_TWOFACTOR, TwoFactorCodeBoxDlgProc, &prompt, function);
}

int ChangePasswordBox(PasswordChangePrompt &prompt)
{
    const wchar_t *const function = L"ChangePasswordBox";
    if (OutsideBESUI() || Util::IsOutlookAndEmbedding()) {
        return IDCANCEL;
    }
    KVX_PROMPT_COMMENT(L"ChangePasswordBox: UIParam = %p", reinterpret_cast<void *>(UserSession::GetUIParam()));
    return ShowPrompt(IDD_KVX_CHANGE_PASSWORD, ChangePasswordBoxDlgProc, &prompt, function);
}

INT_PTR CALLBACK PasswordBoxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        s_passwordTable.Localize(dialog);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetFocus(GetDlgItem(dialog, IDC_KVX_USERNAME));
        UserSession *session = UserSession::GetInstance();
        if (session && session->AccountNameForNoPW() && *session->AccountNameForNoPW()) {
            SetDlgItemTextW(dialog, IDC_KVX_USERNAME, session->AccountNameForNoPW());
            SetFocus(GetDlgItem(dialog, IDC_KVX_PASSWORD));
        }
        ShowWindow(GetDlgItem(dialog, IDC_KVX_CONFIRM_LABEL), SW_HIDE);
        ShowWindow(GetDlgItem(dialog, IDC_KVX_CONFIRM), SW_HIDE);
        auto *record = reinterpret_cast<PasswordPrompt *>(lParam);
        if (record && record->authExpired) {
            SetDlgItemTextW(dialog, IDC_KVX_PASSWORD_MESSAGE, Util::GetLocalizedString(L"AuthExpired"));
        }
        return FALSE;  // the focus is set
    }
    if (message != WM_COMMAND) {
        return FALSE;
    }
    switch (LOWORD(wParam)) {
    case IDOK: {
        std::wstring account = FieldText(dialog, IDC_KVX_USERNAME);
        std::wstring password = FieldText(dialog, IDC_KVX_PASSWORD);
        auto *record = RecordOf<PasswordPrompt>(dialog);
        if (!account.empty() && !password.empty() && record) {
            record->account = account;
            WipeText(record->password);
            record->password = password;
            WipeText(password);
            EndDialog(dialog, IDOK);
        } else {
            WipeText(password);
            if (!Mapi::IsBESKVX()) {
                Warn(dialog, L"enterUsernameAndPassword", L"PASSWORD_DIALOG_CAPTION");
            }
        }
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK TwoFactorCodeBoxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetFocus(GetDlgItem(dialog, IDC_KVX_CODE));
        s_twoFactorTable.Localize(dialog);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        if (auto *record = reinterpret_cast<TwoFactorPrompt *>(lParam)) {
            SetDlgItemTextW(dialog, IDC_KVX_CODE, record->code.c_str());
            CheckDlgButton(dialog, IDC_KVX_REMEMBER, record->trustDevice ? BST_CHECKED : BST_UNCHECKED);
        }
        return FALSE;
    }
    if (message != WM_COMMAND) {
        return FALSE;
    }
    switch (LOWORD(wParam)) {
    case IDOK: {
        std::wstring code = FieldText(dialog, IDC_KVX_CODE);
        auto *record = RecordOf<TwoFactorPrompt>(dialog);
        if (!code.empty() && record) {
            WipeText(record->code);
            record->code = code;
            record->trustDevice = IsDlgButtonChecked(dialog, IDC_KVX_REMEMBER) == BST_CHECKED ? 1 : 0;
            EndDialog(dialog, IDOK);
        }
        WipeText(code);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK ChangePasswordBoxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        s_changeTable.Localize(dialog);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetFocus(GetDlgItem(dialog, IDC_KVX_CHANGE_NEW));
        return FALSE;
    }
    if (message != WM_COMMAND) {
        return FALSE;
    }
    switch (LOWORD(wParam)) {
    case IDOK: {
        std::wstring first = FieldText(dialog, IDC_KVX_CHANGE_NEW);
        std::wstring second = FieldText(dialog, IDC_KVX_CHANGE_CONFIRM);
        auto *record = RecordOf<PasswordChangePrompt>(dialog);
        if (!first.empty() && !second.empty() && first == second && record) {
            WipeText(record->newPassword);
            record->newPassword = first;
            EndDialog(dialog, IDOK);
        } else if (!Mapi::IsBESKVX()) {
            Warn(dialog, first.empty() || second.empty() ? L"enterNewPassword" : L"passwordMustMatch",
                 L"CHANGE_PASSWORD_CAPTION");
        }
        WipeText(first);
        WipeText(second);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace Korvex::Rpc
