// The one way the system shows message boxes and modal dialogs. Tests install a handler that answers
// them, so nothing waits for a person.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

struct UiRequest {
    enum class Kind {
        MessageBox,    // answer with the button id, or leave unanswered to show the real box
        Dialog,        // answer with the dialog's result, or leave unanswered to create it
        DialogCreated  // the real dialog is up (window is set); the answer is ignored
    };
    Kind kind = Kind::MessageBox;
    HWND owner = nullptr;
    HWND window = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
    WORD languageId = 0;       // a message box that closes itself: its language and time-out
    DWORD timeoutMs = INFINITE;
    HINSTANCE module = nullptr;
    LPCWSTR dialogTemplate = nullptr;  // a resource name or MAKEINTRESOURCE id
};

using UiHandler = std::function<std::optional<INT_PTR>(const UiRequest &)>;

class KVXTOOLS_API UiSeam {
public:
    // Installs a handler for every thread and returns the previous one (empty: the real windows).
    static UiHandler SetHandler(UiHandler handler);

    static int ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
    // user32's MessageBoxTimeoutW where it has one (looked up once), else an ordinary box.
    static int ShowMessageBoxTimeout(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId,
                                     DWORD timeoutMs);
    static INT_PTR ShowDialog(HINSTANCE module, LPCWSTR dialogTemplate, HWND owner, DLGPROC proc,
                                  LPARAM param);
    static INT_PTR ShowDialogIndirect(HINSTANCE module, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                     DLGPROC proc, LPARAM param);
};

// A message box that closes itself after timeoutMs: the button that closed it, or the system's
// time-out result.
KVXTOOLS_API int MessageBoxTimeout(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId,
                                   DWORD timeoutMs);

}  // namespace Korvex::Util
