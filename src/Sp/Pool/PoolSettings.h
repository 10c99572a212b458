// The pool's machine-wide settings under HKLM\Software\Korvex.
#pragma once

#include <windows.h>

namespace Korvex::Store {

// "ConcurrencyValue": the number of basic executors, 8 when the key or a DWORD value is
// missing; clamped to 1..64.
int ReadConcurrencyValue();
constexpr int kDefaultConcurrency = 8;
constexpr int kMaxConcurrency = 64;

// "BESThreadPoolDisabled" present and not 0: store syncs of the BES agent run without the pool.
bool IsBESThreadPoolDisabled();

}  // namespace Korvex::Store
