#include "Logging/LogClock.h"

#include <atomic>

namespace Korvex::Util {

namespace {

std::atomic<bool> s_frozen{false};
std::atomic<LONGLONG> s_frozenCounter{0};
std::atomic<long long> s_frozenMs{0};  // the stopped seconds clock, in milliseconds

LONGLONG RealCounter()
{
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

// Milliseconds of a clock that the user's setting of the date does not move (the runtime's time
// of day also costs a time-zone lookup on every call).
long long RealMs()
{
    return static_cast<long long>(GetTickCount64());
}

}  // namespace

LONGLONG LogClock::Frequency()
{
    static const LONGLONG frequency = [] {
        LARGE_INTEGER value{};
        return QueryPerformanceFrequency(&value) && value.QuadPart ? value.QuadPart : 14318180LL;
    }();
    return frequency;
}

LONGLONG LogClock::Counter()
{
    return s_frozen.load(std::memory_order_relaxed) ? s_frozenCounter.load() : RealCounter();
}

long long LogClock::Seconds()
{
    return s_frozen.load(std::memory_order_relaxed) ? s_frozenMs.load() / 1000 : RealMs() / 1000;
}

ULONGLONG LogClock::ElapsedMs(LONGLONG from, LONGLONG to)
{
    if (to <= from) {
        return 0;
    }
    return static_cast<ULONGLONG>(to - from) * 1000ULL / static_cast<ULONGLONG>(Frequency());
}

void LogClock::Freeze(bool frozen)
{
    if (frozen) {
        s_frozenCounter = RealCounter();
        s_frozenMs = RealMs() / 1000 * 1000;  // on a whole second, as the clock ticks
    }
    s_frozen = frozen;
}

void LogClock::Advance(DWORD milliseconds)
{
    // Whole counts per millisecond are not guaranteed: work from the rate exactly.
    s_frozenCounter += static_cast<LONGLONG>(milliseconds) * Frequency() / 1000 +
                       ((static_cast<LONGLONG>(milliseconds) * Frequency()) % 1000 ? 1 : 0);
    s_frozenMs += milliseconds;
}

}  // namespace Korvex::Util
