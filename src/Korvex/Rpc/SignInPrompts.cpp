#include "Rpc/SignInPrompts.h"

namespace Korvex::Rpc {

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

int PasswordBox(PasswordPrompt &)
{
    return kNoDialogAllowed;
}

int TwoFactorCodeBox(TwoFactorPrompt &)
{
    return kNoDialogAllowed;
}

int ChangePasswordBox(PasswordChangePrompt &)
{
    return kNoDialogAllowed;
}

}  // namespace Korvex::Rpc
