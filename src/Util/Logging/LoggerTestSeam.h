// What tests need to drive the process-wide logger: start it afresh (as in a new process, so
// that it reads its settings and its folder again) and stop or move its clocks.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API LoggerTestSeam {
public:
    // Closes the log files, forgets the shared summary name, every thread record and the settings.
    // No other thread may be logging, and no function block may be open.
    static void Reset();
    // Stops the logger's clocks at their current readings (or lets them run again).
    static void FreezeClock(bool frozen);
    static void AdvanceClock(DWORD milliseconds);
};

}  // namespace Korvex::Util
