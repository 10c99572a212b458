/*
 * Hands out rising change times, cut to whole milliseconds, from the system clock or a replaceable
 * source.
 */
#include "Sync/ChangeClock.h"

#include <atomic>
#include <mutex>

namespace Korvex::Sync {

namespace {

// A FILETIME counts units of 100 ns.
constexpr ULONGLONG kTicksPerMs = 10000;

std::atomic<ChangeClock::TimeSource> g_source{nullptr};
std::mutex g_processLock;
ULONGLONG g_processLast = 0;

ULONGLONG Ticks(const FILETIME &time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

FILETIME FromTicks(ULONGLONG ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

}  // namespace

FILETIME ChangeClock::Now()
{
    FILETIME now{};
    if (TimeSource source = g_source.load()) {
        source(&now);
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    return now;
}

FILETIME ChangeClock::After(const FILETIME &last)
{
    ULONGLONG now = Ticks(Now()) / kTicksPerMs * kTicksPerMs;
    // With last at 50007 ticks and now at 30000, next is 50000 + 10000 = 60000 and wins over now.
    ULONGLONG next = Ticks(last) / kTicksPerMs * kTicksPerMs + kTicksPerMs;
    return FromTicks(now > next ? now : next);
}

FILETIME ChangeClock::ProcessNextChangeTime()
{
    // Held over both the read and the update, so two threads cannot get the same time.
    std::lock_guard<std::mutex> lock(g_processLock);
    FILETIME next = After(FromTicks(g_processLast));
    g_processLast = Ticks(next);
    return next;
}

void ChangeClock::SetTimeSource(TimeSource source) { g_source.store(source); }

}  // namespace Korvex::Sync
