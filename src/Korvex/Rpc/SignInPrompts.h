// The prompts a sign-in may show: the password, the two-factor code and a new password. Each
// answers 1 (IDOK), 2 (IDCANCEL), 999 when no dialog may be shown, or -1 when the dialog could not
// be shown (the store provider's module, which holds the templates, is not loaded). The dialogs
// are modal over the session's UI window (else Outlook's main window), which is enabled again
// when they end.
//   PasswordPrompt prompt{};
//   if (PasswordBox(prompt) == IDOK) { account = prompt.account; password = prompt.password; }
// At most three password dialogs appear between two successful sign-ins; the fourth request
// shows "MBOX_VALIDATE_CLOSE" once, later ones answer IDCANCEL without a window.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

inline constexpr int kNoDialogAllowed = 999;

struct KVXRPC_API PasswordPrompt {
    std::wstring account;
    std::wstring password;
    int authExpired = 0;
    ~PasswordPrompt();
};

struct KVXRPC_API TwoFactorPrompt {
    std::wstring code;
    int trustDevice = 0;
    ~TwoFactorPrompt();
};

struct KVXRPC_API PasswordChangePrompt {
    std::wstring newPassword;
    ~PasswordChangePrompt();
};

KVXRPC_API int PasswordBox(PasswordPrompt &prompt);
KVXRPC_API int TwoFactorCodeBox(TwoFactorPrompt &prompt);
KVXRPC_API int ChangePasswordBox(PasswordChangePrompt &prompt);

// Every successful sign-in starts the password prompt counter again.
KVXRPC_API void ResetPasswordPromptCount();

INT_PTR CALLBACK PasswordBoxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK TwoFactorCodeBoxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ChangePasswordBoxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Overwrites the characters before the text is freed or replaced.
KVXRPC_API void WipeText(std::wstring &text);

}  // namespace Korvex::Rpc
