// The stand-ins' window seam: how a stand-in module that shows windows (MAPI32.DLL's sheets and
// dialogs, the mail client's dialogs) lets an observer answer them, so that a test never waits on
// a window. Each such module exports
//   void WINAPI KvxSetUiObserver(KvxUiObserver observer, void *context);   // null: the real windows
//   void WINAPI KvxGetUiObserver(KvxUiObserver *observer, void **context); // what is set now
// and calls its observer, always on the thread of the window concerned, at three stages:
//   KvxUiMessageBox  before a message box shows. The answer is the button that closes it (IDOK,
//                    IDNO, ...); 0 shows the real box; a button the box lacks counts as its cancel
//                    value (KvxPlatform::MessageBoxCancel).
//   KvxUiAsk         before a dialog that returns a value is made (a pick from the address book, a
//                    folder, categories). text holds its input as "name=value" lines (each kind
//                    documents them). The answer is 0 (show the window), IDCANCEL (the caller gets
//                    a cancel), or IDOK after setAnswer gave the text the caller gets as if the
//                    user had chosen it (each kind documents its form: entry ids, a category list).
//   KvxUiShown       a window (a dialog, or a sheet with its first page) is up and runs its modal
//                    loop: the observer is called from a message the window posted to itself, so
//                    what it does (drive the controls, press OK) happens inside that loop. The
//                    answer 0 leaves the window running; any other cancels it (PSBTN_CANCEL for a
//                    sheet, IDCANCEL for a dialog).
// The event's strings belong to the stand-in and live only during the call; kind, text and caption
// are passed as the stand-in gave them (any of them may be null). A stand-in builds all of this on
// KvxPlatform::StandInUi (common/StandInUi.h).
#pragma once

#include <windows.h>

extern "C" {

enum KvxUiStage : UINT {
    KvxUiMessageBox = 1,
    KvxUiAsk = 2,
    KvxUiShown = 3,
};

struct KvxUiEvent {
    UINT size;        // sizeof(KvxUiEvent) of the stand-in that made it
    UINT stage;       // a KvxUiStage
    LPCWSTR kind;     // "mapi.configsheet", "client.options", ...; "messagebox" for a message box
    HWND window;      // KvxUiShown: the window (a sheet's frame); otherwise the owner, if any
    LPCWSTR text;     // a message box's text; an ask's input
    LPCWSTR caption;  // the box's or the window's caption
    UINT type;        // a message box's MB_ type; 0 otherwise
    // KvxUiAsk: gives the answer text of an IDOK answer (copied at once; the last call counts).
    void(WINAPI *setAnswer)(KvxUiEvent *event, LPCWSTR answer);
    void *answerSlot;  // the stand-in's, for setAnswer
};

typedef INT_PTR(CALLBACK *KvxUiObserver)(void *context, KvxUiEvent *event);
typedef void(WINAPI *KvxSetUiObserverFunction)(KvxUiObserver observer, void *context);
typedef void(WINAPI *KvxGetUiObserverFunction)(KvxUiObserver *observer, void **context);

}  // extern "C"

namespace KvxPlatform {

// The names a module exports the seam under.
inline constexpr char kSetUiObserverExport[] = "KvxSetUiObserver";
inline constexpr char kGetUiObserverExport[] = "KvxGetUiObserver";
// The kind of a message box's event.
inline constexpr wchar_t kMessageBoxKind[] = L"messagebox";

// What ends a message box of this MB_ type without agreeing to anything: Cancel where it has one,
// else No, else Abort; OK for a box with OK alone.
inline int MessageBoxCancel(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
    case MB_CANCELTRYCONTINUE:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

// Whether a box of this MB_ type has the button.
inline bool MessageBoxHasButton(UINT type, INT_PTR button)
{
    switch (type & MB_TYPEMASK) {
    case MB_OK:
        return button == IDOK;
    case MB_OKCANCEL:
        return button == IDOK || button == IDCANCEL;
    case MB_ABORTRETRYIGNORE:
        return button == IDABORT || button == IDRETRY || button == IDIGNORE;
    case MB_YESNOCANCEL:
        return button == IDYES || button == IDNO || button == IDCANCEL;
    case MB_YESNO:
        return button == IDYES || button == IDNO;
    case MB_RETRYCANCEL:
        return button == IDRETRY || button == IDCANCEL;
    case MB_CANCELTRYCONTINUE:
        return button == IDCANCEL || button == IDTRYAGAIN || button == IDCONTINUE;
    default:
        return button == IDOK;
    }
}

}  // namespace KvxPlatform
