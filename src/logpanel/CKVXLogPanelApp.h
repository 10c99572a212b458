// The log settings program: one modal dialog, and the program ends when it closes.
//   CKVXLogPanelApp app;
//   app.InitInstance();
//   return app.ExitInstance();
#pragma once

#include <windows.h>

namespace Korvex::LogPanel {

class CKVXLogPanelApp {
public:
    // Initialises the common controls and runs the dialog; false, so that the program ends.
    BOOL InitInstance();
    // The program's exit code.
    int ExitInstance() const { return 0; }
};

}  // namespace Korvex::LogPanel
