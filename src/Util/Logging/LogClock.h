// The clocks the logger reads: the performance counter (elapsed times, pauses) and a steady
// count of seconds (the settings re-read). Tests can stop both and move them forward by hand.
#pragma once

#include <windows.h>

namespace Korvex::Util {

class LogClock {
public:
    static LONGLONG Counter();
    // Counts per second; the usual rate when the system reports none.
    static LONGLONG Frequency();
    static long long Seconds();
    // Milliseconds between two counter readings.
    static ULONGLONG ElapsedMs(LONGLONG from, LONGLONG to);

    // Stops both clocks at their current readings (or lets them run again).
    static void Freeze(bool frozen);
    // Moves a stopped clock forward.
    static void Advance(DWORD milliseconds);
};

}  // namespace Korvex::Util
