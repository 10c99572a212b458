// Change times that keep the order of changes when the system clock steps back: each time handed
// out is the later of now and the previous one plus 1 ms. A store's change cache is a clock shared
// by every process of that store; without one the process keeps its own.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Sync {

class KVXSTORE_API ChangeClock {
public:
    virtual ~ChangeClock() = default;
    // The time to write with the next change; FALSE when the clock cannot answer now.
    virtual BOOL NextChangeTime(FILETIME &out) = 0;

    // Now, in UTC, from the time source.
    static FILETIME Now();
    // The process's own clock.
    static FILETIME ProcessNextChangeTime();
    // The later of now and last + 1 ms, cut to whole milliseconds (a SYSTEMTIME holds no more).
    static FILETIME After(const FILETIME &last);
    // Tests set a source of "now"; null restores the system time.
    using TimeSource = void (*)(FILETIME *now);
    static void SetTimeSource(TimeSource source);
};

}  // namespace Korvex::Sync
