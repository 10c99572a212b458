// The configuration sheet on the screen: MAPI's sheet (IMAPISupport::DoConfigPropsheet) over the
// display table and the property object, captioned in the current language, while a window hook
// of the thread (ConfigPropSheetHookProc) finds the sheet's window for the user session, the
// "Preserve transport headers" check box for the property object, relabels OK, Cancel and Apply,
// and gives rich edits a client edge. The hook and what it found go when the call returns, also
// when it is left by an exception; one sheet is shown at a time in a process.
//   HRESULT hr = DoConfigPropsheet(support, owner, tableWrapper, prop, 0);
#pragma once

#include <windows.h>
#include <mapispi.h>

class CConfigProp;

namespace Korvex::Cfg {

// What IMAPISupport::DoConfigPropsheet returns (MAPI_E_USER_CANCEL when the user cancelled).
HRESULT DoConfigPropsheet(IMAPISupport *support, HWND owner, IMAPITable *table, CConfigProp *prop, ULONG topPage);

// The "Preserve transport headers" check box of the sheet being shown, once its page is made.
HWND ConfigSheetPreserveHeadersWindow();

LRESULT CALLBACK ConfigPropSheetHookProc(int code, WPARAM wParam, LPARAM lParam);

}  // namespace Korvex::Cfg
