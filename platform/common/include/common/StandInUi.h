// The window seam of one stand-in module (common/UiObserver.h): the observer set through the
// module's KvxSetUiObserver export, and the calls through which the module shows its windows.
// Each module that links this library has its own observer; a module that shows windows lists
// the exports in its .def file:
//     KvxSetUiObserver = KvxSetUiObserver@8
//     KvxSetUiObserver@8
//     KvxGetUiObserver = KvxGetUiObserver@8
//     KvxGetUiObserver@8
// and shows every window through this class:
//     if (auto answer = StandInUi::Ask(L"mapi.addressbook", owner, L"caption=Pick\nflags=1", caption)) {
//         return answer->result == IDOK ? Parse(answer->text) : MAPI_E_USER_CANCEL;
//     }
//     INT_PTR result = StandInUi::ShowDialog(L"mapi.addressbook", module, MAKEINTRESOURCEW(IDD_PICK),
//                                            owner, PickProc, param);
// Without an observer every call shows the real window.
#pragma once

#include <windows.h>
#include <prsht.h>

#include <optional>
#include <string>

#include "common/UiObserver.h"

namespace KvxPlatform {

class StandInUi {
public:
    // What the observer answered before a window was made: IDOK with its answer text, or IDCANCEL.
    struct Answer {
        INT_PTR result = IDCANCEL;
        std::wstring text;
    };

    // The module's observer (null: the real windows), as KvxSetUiObserver and KvxGetUiObserver
    // set and read it. Any thread.
    static void SetObserver(KvxUiObserver observer, void *context);
    static void GetObserver(KvxUiObserver *observer, void **context);

    // A message box: the observer's button, or the real box's when it answers 0 (or is not set).
    static int ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

    // Asks before a dialog that returns a value is made: the observer's answer, or nothing when
    // the window is to be shown. input is the kind's input text ("name=value" lines).
    static std::optional<Answer> Ask(LPCWSTR kind, HWND owner, LPCWSTR input, LPCWSTR caption);

    // A modal dialog from a resource, announced as kind once it is up (shown, in its loop). The
    // dialog procedure must end the dialog on IDCANCEL.
    static INT_PTR ShowDialog(LPCWSTR kind, HINSTANCE module, LPCWSTR dialogTemplate, HWND owner, DLGPROC proc,
                              LPARAM param);

    // A modal property sheet, announced as kind once it and its first page are up. The header's
    // own callback (PSH_USECALLBACK) still runs.
    static INT_PTR ShowSheet(LPCWSTR kind, const PROPSHEETHEADERW &header);

    // Announces a window made some other way: call once it is made (from its WM_INITDIALOG, or a
    // sheet's PSCB_INITIALIZED). The observer hears of it from a message the window posts to
    // itself once it is shown (a modal dialog shows when its loop first runs dry).
    static void Announce(LPCWSTR kind, HWND window, bool sheet);

    // Announced windows that still exist (the seam forgets a window as it is destroyed).
    static long LiveWindows();
};

}  // namespace KvxPlatform
