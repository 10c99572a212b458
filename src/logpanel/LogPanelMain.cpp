// The log settings program.
#include <windows.h>

#include "CKVXLogPanelApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    Korvex::LogPanel::CKVXLogPanelApp app;
    app.InitInstance();
    return app.ExitInstance();
}
