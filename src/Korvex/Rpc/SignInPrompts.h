// The prompts a sign-in may show: the password, the two-factor code and a new password. Each
// answers 1 (IDOK), 2 (IDCANCEL) or 999 when no dialog may be shown; until the dialogs exist every
// prompt answers 999, so the sign-in treats it as a failed prompt.
//   PasswordPrompt prompt{};
//   if (PasswordBox(prompt) == IDOK) { account = prompt.account; password = prompt.password; }
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

inline constexpr int kNoDialogAllowed = 999;

struct PasswordPrompt {
    std::wstring account;
    std::wstring password;
    int authExpired = 0;
    ~PasswordPrompt();
};

struct TwoFactorPrompt {
    std::wstring code;
    int trustDevice = 0;
    ~TwoFactorPrompt();
};

struct PasswordChangePrompt {
    std::wstring newPassword;
    ~PasswordChangePrompt();
};

KVXRPC_API int PasswordBox(PasswordPrompt &prompt);
KVXRPC_API int TwoFactorCodeBox(TwoFactorPrompt &prompt);
KVXRPC_API int ChangePasswordBox(PasswordChangePrompt &prompt);

// Overwrites the characters before the text is freed or replaced.
KVXRPC_API void WipeText(std::wstring &text);

}  // namespace Korvex::Rpc
