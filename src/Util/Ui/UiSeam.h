// The one way the system shows message boxes, modal dialogs, the shell's folder picker and the
// certificate viewer. Tests install a handler that answers them, so nothing waits for a person.
#pragma once

#include <windows.h>
#include <shtypes.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KvxExports.h"

// The shell's and cryptui's structures (shlobj.h, cryptuiapi.h).
struct _browseinfoW;
struct tagCRYPTUI_VIEWCERTIFICATE_STRUCTW;

namespace Korvex::Util {

struct UiRequest {
    enum class Kind {
        MessageBox,    // answer with the button id, or leave unanswered to show the real box
        Dialog,        // answer with the dialog's result, or leave unanswered to create it
        DialogCreated,     // the real dialog is up (window is set); the answer is ignored
        FolderPicker,      // answer with an item list (LPITEMIDLIST, the shell allocator's, handed to the
                           // caller) as INT_PTR, 0 for a cancelled picker, or leave unanswered to show it
        CertificateViewer  // answer non-zero for a viewer shown, 0 for one that failed, or leave
                           // unanswered to show it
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
    // A folder picker: text is the folder it opens on, caption its title, type its BIF_ flags.
    // A certificate viewer: type is its flags, caption its title, structureSize the size its
    // structure gives, certificate the certificate's encoded bytes.
    DWORD structureSize = 0;
    std::vector<BYTE> certificate;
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
    // SHBrowseForFolderW over info: the picked item list, freed by the caller with CoTaskMemFree,
    // or null. initialFolder is the folder it opens on, for a handler (the real picker is told by
    // the callback in info).
    static LPITEMIDLIST BrowseForFolder(::_browseinfoW *info, LPCWSTR initialFolder);
    // CryptUIDlgViewCertificateW (cryptui.dll, bound when first needed): FALSE with the system
    // error set when it cannot be shown.
    static BOOL ViewCertificate(const ::tagCRYPTUI_VIEWCERTIFICATE_STRUCTW *info);
};

// A message box that closes itself after timeoutMs: the button that closed it, or the system's
// time-out result.
KVXTOOLS_API int MessageBoxTimeout(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId,
                                   DWORD timeoutMs);

}  // namespace Korvex::Util
