// Entry point of the utility library, and the library's process-wide objects.
#include <windows.h>

#include "Base/CStopwatch.h"
#include "Com/COpenWrappers.h"
#include "Environment/ProcessIdentity.h"
#include "KvxExports.h"
#include "Logging/KVXLogging.h"

extern "C" {
// Texts of the entry point's reason codes 0 to 3, and "Undefined" for any other.
KVXTOOLS_API extern const wchar_t *const DllAttachReason[5];
const wchar_t *const DllAttachReason[5] = {
    L"Process Detaching", L"Process Attaching", L"Thread Attaching", L"Thread Detaching", L"Undefined"};
}

namespace Korvex::Util {
HINSTANCE g_hToolsModule = nullptr;
}

// In this order: the logger first, then the library's lifetime in the process, printed in the
// process-end banner, then the list of open wrappers, whose lock reports to the logger.
KVXLogging g_logger;
CStopwatch gswProcessTimer;
namespace Korvex::Util {
COpenWrappers g_OpenWrappers;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Korvex::Util::g_hToolsModule = instance;
    } else if (reason == DLL_THREAD_DETACH) {
        g_logger.RemoveThread();
    } else if (reason == DLL_PROCESS_DETACH) {
        if (reserved) {
            // The process ends: the other threads are gone, perhaps holding the logger's locks.
            g_logger.OnProcessEnding();
        }
        Korvex::Util::LogProcessEnd();
        g_logger.RemoveThread();
    }
    return TRUE;
}
