// Entry point of the utility library.
#include <windows.h>

#include "KvxExports.h"

extern "C" {
// Texts of the entry point's reason codes 0 to 3, and "Undefined" for any other.
KVXTOOLS_API extern const wchar_t *const DllAttachReason[5];
const wchar_t *const DllAttachReason[5] = {
    L"Process Detaching", L"Process Attaching", L"Thread Attaching", L"Thread Detaching", L"Undefined"};
}

namespace Korvex::Util {
HINSTANCE g_hToolsModule = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Korvex::Util::g_hToolsModule = instance;
    }
    return TRUE;
}
