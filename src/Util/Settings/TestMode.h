// Hooks that testers switch on per hook point under HKCU\Software\Korvex\TestMode. They can pause,
// throttle, end or crash the process, so they act only on a machine that allows test mode
// (HKLM\Software\Korvex\TestMode "Enabled" non-zero) and whose user switched it on (the same value
// under HKCU). Everywhere else they answer false and do nothing.
#pragma once

#include "KvxExports.h"

namespace Korvex::Util {

// Re-read at most every 5 seconds.
KVXTOOLS_API bool IsTestModeEnabled();
// The hook's DWORD value is non-zero (read on every call while test mode is on).
KVXTOOLS_API bool IsTesting(const wchar_t *valueName);
// Ends the process at once with exit code -1 when enabled and the hook's value is non-zero.
KVXTOOLS_API void TestModeTerminate(const wchar_t *valueName, int enable);
// Raises an access violation when the hook's value is non-zero.
KVXTOOLS_API void TestModeSimCrash(const wchar_t *valueName);

}  // namespace Korvex::Util
