// Entry point of the utility library.
#include <windows.h>

#include "CStopwatch.h"
#include "KvxExports.h"
#include "ProcessIdentity.h"

extern "C" {
// Texts of the entry point's reason codes 0 to 3, and "Undefined" for any other.
KVXTOOLS_API extern const wchar_t *const DllAttachReason[5];
const wchar_t *const DllAttachReason[5] = {
    L"Process Detaching", L"Process Attaching", L"Thread Attaching", L"Thread Detaching", L"Undefined"};
}

namespace Korvex::Util {
HINSTANCE g_hToolsModule = nullptr;
}

// The library's lifetime in the process, printed in the process-end banner.
CStopwatch gswProcessTimer;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Korvex::Util::g_hToolsModule = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        Korvex::Util::LogProcessEnd();
    }
    return TRUE;
}
