// StandInUi::ShowSheet, apart from the rest of the seam: only a module that shows property sheets
// imports comctl32.
#include <commctrl.h>

#include "common/StandInUi.h"

namespace KvxPlatform {

namespace {

// The sheet of ShowSheet on this thread: its kind and its own callback. A sheet's callback carries
// no context of its own.
struct SheetHook {
    LPCWSTR kind;
    PFNPROPSHEETCALLBACK callback;
    SheetHook *outer;
};
thread_local SheetHook *t_sheet = nullptr;

int CALLBACK SheetCallback(HWND window, UINT message, LPARAM lParam)
{
    SheetHook *hook = t_sheet;
    const int result = hook && hook->callback ? hook->callback(window, message, lParam) : 0;
    if (message == PSCB_INITIALIZED && hook) {
        StandInUi::Announce(hook->kind, window, true);
    }
    return result;
}

}  // namespace

INT_PTR StandInUi::ShowSheet(LPCWSTR kind, const PROPSHEETHEADERW &header)
{
    PROPSHEETHEADERW hooked = header;
    SheetHook hook{kind, (header.dwFlags & PSH_USECALLBACK) ? header.pfnCallback : nullptr, t_sheet};
    hooked.dwFlags |= PSH_USECALLBACK;
    hooked.pfnCallback = SheetCallback;
    t_sheet = &hook;
    const INT_PTR result = PropertySheetW(&hooked);
    t_sheet = hook.outer;
    return result;
}

}  // namespace KvxPlatform
