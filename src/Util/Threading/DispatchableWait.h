// A wait that keeps the calling thread's window messages flowing, so that a thread owning windows
// (Outlook's user-interface thread) stays responsive while it waits.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

// 1 when the handle was signalled within timeoutMs (INFINITE: no limit); 0 on a time-out, when the
// stop event was signalled, or when the wait failed. Pass INVALID_HANDLE_VALUE as the stop event to
// wait on the handle alone (a null stop event makes the wait fail at once).
KVXTOOLS_API int DispatchableWait(HANDLE handle, DWORD timeoutMs, HANDLE stopEvent);

}  // namespace Korvex::Util
