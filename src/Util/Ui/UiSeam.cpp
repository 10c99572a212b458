/*
 * Puts a handler in front of the system's modal windows. Each entry point describes its call in a
 * UiRequest and passes it to Ask; an answer is returned as the window's result, and no answer
 * leads on to the real system call. The handler is one global shared by all threads and guarded by
 * g_handlerLock. Dialogs take one more step: when a handler is installed but leaves the request
 * unanswered, the real dialog starts under HookedDialogProc, which reports its window to the
 * handler.
 */
#include "Ui/UiSeam.h"

#include <shlobj.h>
#include <wincrypt.h>
#include <cryptuiapi.h>

#include <mutex>

namespace Korvex::Util {

namespace {

std::mutex g_handlerLock;
UiHandler g_handler;

UiHandler CurrentHandler()
{
    // Returns a copy so that the handler runs without the lock. It may wait long, open another
    // window or call SetHandler itself, which would deadlock on this non-recursive mutex if the
    // lock were held. A replaced handler can therefore still be running on another thread.
    std::lock_guard<std::mutex> guard(g_handlerLock);
    return g_handler;
}

std::optional<INT_PTR> Ask(const UiRequest &request)
{
    UiHandler handler = CurrentHandler();
    if (!handler) {
        return std::nullopt;
    }
    return handler(request);
}

// A real dialog runs through this procedure first, so that the handler hears of its window.
struct DialogHook {
    DLGPROC proc;
    LPARAM param;
    UiRequest request;
};

// Serves only until WM_INITDIALOG, whose lParam carries the DialogHook. Messages that arrive
// earlier, such as WM_SETFONT, get FALSE and so the default handling.
INT_PTR CALLBACK HookedDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto *hook = reinterpret_cast<DialogHook *>(lParam);
        // Swapped before the real procedure is called, so that messages it causes while
        // initialising reach it directly and not this hook.
        SetWindowLongPtrW(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(hook->proc));
        // The real procedure gets its own param in place of the hook. Its result is kept and
        // returned, because it tells the system whether to set the default focus; with no
        // procedure, TRUE lets the system do so.
        INT_PTR result = hook->proc ? hook->proc(window, message, wParam, hook->param) : TRUE;
        hook->request.kind = UiRequest::Kind::DialogCreated;
        hook->request.window = window;
        // Sent after the real procedure has initialised the dialog, so the handler finds its
        // controls filled in.
        Ask(hook->request);
        return result;
    }
    return FALSE;
}

template <typename Show>
INT_PTR RunDialog(UiRequest request, DLGPROC proc, LPARAM param, Show show)
{
    if (std::optional<INT_PTR> answer = Ask(request)) {
        return *answer;
    }
    // With no handler there is nobody to tell about the window, so the dialog runs with its own
    // procedure and param.
    if (!CurrentHandler()) {
        return show(proc, param);
    }
    // Can live on the stack because show is modal: it returns only after the dialog has ended.
    DialogHook hook{proc, param, request};
    return show(HookedDialogProc, reinterpret_cast<LPARAM>(&hook));
}

}  // namespace

// Handing back the previous handler lets a caller put it back afterwards.
UiHandler UiSeam::SetHandler(UiHandler handler)
{
    std::lock_guard<std::mutex> guard(g_handlerLock);
    UiHandler previous = std::move(g_handler);
    g_handler = std::move(handler);
    return previous;
}

namespace {

UiRequest MessageBoxRequest(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    UiRequest request;
    request.kind = UiRequest::Kind::MessageBox;
    request.owner = owner;
    // A std::wstring cannot be built from null, so the request carries an empty text; the real box
    // still gets the caller's own pointers.
    request.text = text ? text : L"";
    request.caption = caption ? caption : L"";
    request.type = type;
    return request;
}

using MessageBoxTimeoutFn = int(WINAPI *)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

MessageBoxTimeoutFn SystemMessageBoxTimeout()
{
    // The static is initialised once, even with several threads calling, and a failed lookup is
    // remembered as null too.
    static const MessageBoxTimeoutFn function = [] {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        FARPROC found = user32 ? GetProcAddress(user32, "MessageBoxTimeoutW") : nullptr;
        return reinterpret_cast<MessageBoxTimeoutFn>(reinterpret_cast<void *>(found));
    }();
    return function;
}

}  // namespace

int UiSeam::ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    if (std::optional<INT_PTR> answer = Ask(MessageBoxRequest(owner, text, caption, type))) {
        return static_cast<int>(*answer);
    }
    return ::MessageBoxW(owner, text, caption, type);
}

int UiSeam::ShowMessageBoxTimeout(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId,
                                  DWORD timeoutMs)
{
    UiRequest request = MessageBoxRequest(owner, text, caption, type);
    request.languageId = languageId;
    request.timeoutMs = timeoutMs;
    if (std::optional<INT_PTR> answer = Ask(request)) {
        return static_cast<int>(*answer);
    }
    if (MessageBoxTimeoutFn function = SystemMessageBoxTimeout()) {
        return function(owner, text, caption, type, languageId, timeoutMs);
    }
    // The ordinary box has no time-out, so here it stays open until someone closes it.
    return ::MessageBoxW(owner, text, caption, type);
}

int MessageBoxTimeout(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId, DWORD timeoutMs)
{
    return UiSeam::ShowMessageBoxTimeout(owner, text, caption, type, languageId, timeoutMs);
}

INT_PTR UiSeam::ShowDialog(HINSTANCE module, LPCWSTR dialogTemplate, HWND owner, DLGPROC proc,
                               LPARAM param)
{
    UiRequest request;
    request.kind = UiRequest::Kind::Dialog;
    request.owner = owner;
    request.module = module;
    request.dialogTemplate = dialogTemplate;
    return RunDialog(request, proc, param, [&](DLGPROC p, LPARAM l) {
        return ::DialogBoxParamW(module, dialogTemplate, owner, p, l);
    });
}

// The request's dialogTemplate stays null, as a template in memory has no resource name to give.
INT_PTR UiSeam::ShowDialogIndirect(HINSTANCE module, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                       DLGPROC proc, LPARAM param)
{
    UiRequest request;
    request.kind = UiRequest::Kind::Dialog;
    request.owner = owner;
    request.module = module;
    return RunDialog(request, proc, param, [&](DLGPROC p, LPARAM l) {
        return ::DialogBoxIndirectParamW(module, dialogTemplate, owner, p, l);
    });
}

LPITEMIDLIST UiSeam::BrowseForFolder(BROWSEINFOW *info, LPCWSTR initialFolder)
{
    UiRequest request;
    request.kind = UiRequest::Kind::FolderPicker;
    request.owner = info ? info->hwndOwner : nullptr;
    request.text = initialFolder ? initialFolder : L"";
    request.caption = info && info->lpszTitle ? info->lpszTitle : L"";
    request.type = info ? info->ulFlags : 0;
    if (std::optional<INT_PTR> answer = Ask(request)) {
        return reinterpret_cast<LPITEMIDLIST>(*answer);
    }
    // A null info still reaches the handler, with empty fields, but without an answer the result
    // is null, the same as for a cancelled picker.
    return info ? ::SHBrowseForFolderW(info) : nullptr;
}

namespace {

using ViewCertificateFn = BOOL(WINAPI *)(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW, BOOL *);

ViewCertificateFn SystemViewCertificate()
{
    static const ViewCertificateFn function = [] {
        // The library is never freed, which keeps the remembered function pointer valid.
        HMODULE cryptui = LoadLibraryW(L"cryptui.dll");
        FARPROC found = cryptui ? GetProcAddress(cryptui, "CryptUIDlgViewCertificateW") : nullptr;
        return reinterpret_cast<ViewCertificateFn>(reinterpret_cast<void *>(found));
    }();
    return function;
}

}  // namespace

BOOL UiSeam::ViewCertificate(const CRYPTUI_VIEWCERTIFICATE_STRUCTW *info)
{
    UiRequest request;
    request.kind = UiRequest::Kind::CertificateViewer;
    if (info) {
        request.owner = info->hwndParent;
        request.caption = info->szTitle ? info->szTitle : L"";
        request.type = info->dwFlags;
        request.structureSize = info->dwSize;
        if (info->pCertContext && info->pCertContext->pbCertEncoded) {
            const BYTE *encoded = info->pCertContext->pbCertEncoded;
            // The encoded bytes are copied, so the request does not depend on the certificate
            // context.
            request.certificate.assign(encoded, encoded + info->pCertContext->cbCertEncoded);
        }
    }
    if (std::optional<INT_PTR> answer = Ask(request)) {
        return *answer != 0 ? TRUE : FALSE;
    }
    ViewCertificateFn function = SystemViewCertificate();
    if (!info || !function) {
        // A null info gives ERROR_INVALID_PARAMETER, even if the function is absent as well;
        // ERROR_PROC_NOT_FOUND also covers a cryptui.dll that did not load.
        SetLastError(info ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Receives whether the user changed the certificate's properties; callers are not told.
    BOOL changed = FALSE;
    return function(info, &changed);
}

}  // namespace Korvex::Util
