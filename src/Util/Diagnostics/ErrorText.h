// Error codes as their symbolic names for log lines.
//   TraceVarArgs(...)(L"WinHttpSendRequest failed: %s", WinHTTPErrorToString(GetLastError()));
#pragma once

#include <windows.h>

#include "KvxExports.h"

// The MAPI (or COM) name of a result, "Unknown result" for a code without a name; a new array
// that the caller frees with delete[].
KVXTOOLS_API wchar_t *MapiErrorToString(long result);
// The Win32 or WinHTTP name of an error code, "***UNKNOWN *** <code>" for a code without a name;
// a buffer of the calling thread, valid until that thread's next call.
KVXTOOLS_API const wchar_t *WinHTTPErrorToString(ULONG error);
// Writes the MAPI name of the result as a comment line (MAPI area, parameters level).
KVXTOOLS_API void DumpHr(long result);
