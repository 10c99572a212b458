/*
 * Registers the common controls, then runs the modal dialog from the stack until the user closes
 * it.
 */
#include "CKVXLogPanelApp.h"

#include <commctrl.h>

#include "CKVXLogPanelDlg.h"

namespace Korvex::LogPanel {

BOOL CKVXLogPanelApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    CKVXLogPanelDlg dialog;
    dialog.DoModal();
    return FALSE;
}

}  // namespace Korvex::LogPanel
