#include "Base/TimeUtil.h"

#include <oleauto.h>

#include <algorithm>
#include <climits>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\TimeUtil.cpp";
constexpr int kDateTextChars = 23;
constexpr unsigned long long kHalfDay = 432000000000ULL;

// The local time of the machine as UTC; false when Windows cannot convert it.
bool MachineLocalToUtc(const SYSTEMTIME &local, SYSTEMTIME &utc)
{
    return KxTzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) != FALSE;
}

wchar_t *EmptyDateText()
{
    return new wchar_t[kDateTextChars]();
}

// The formatting functions return a text in every case: an empty one when the time is unusable.
wchar_t *Unconvertible(const wchar_t *function, double variantTime)
{
    TraceVarArgs(true, true, 0, LogBits::Error, kSource, function, __LINE__, false)(
        L"Cannot convert the time %f", variantTime);
    return EmptyDateText();
}

}  // namespace

unsigned long long UnixTimeToFileTime(long long seconds)
{
    if (seconds < -kSecondsFrom1601To1970) {
        return 0;
    }
    // The largest FILETIME Windows accepts is 0x7FFFFFFFFFFFFFFF.
    if (seconds > LLONG_MAX / kFileTimeUnitsPerSecond - kSecondsFrom1601To1970) {
        return static_cast<unsigned long long>(LLONG_MAX);
    }
    return static_cast<unsigned long long>((seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond);
}

void UnixTimeToFileTime(long long seconds, FILETIME &fileTime)
{
    fileTime = Int64ToFileTime(UnixTimeToFileTime(seconds));
}

unsigned long long FileTimeToInt64(const FILETIME &fileTime)
{
    return static_cast<unsigned long long>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime;
}

FILETIME Int64ToFileTime(unsigned long long value)
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFULL);
    fileTime.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return fileTime;
}

long long FileTimeToUnixTime64(const FILETIME &fileTime, long long &seconds)
{
    long long units = static_cast<long long>(FileTimeToInt64(fileTime));
    seconds = (units - kFileTimeUnitsFrom1601To1970) / kFileTimeUnitsPerSecond;
    return seconds;
}

long long FileTimeToUnixTime(const FILETIME &fileTime, long long &seconds)
{
    return FileTimeToUnixTime64(fileTime, seconds);
}

wchar_t *FormatSystemTime(const SYSTEMTIME &time, int utcMark, int withTime)
{
    wchar_t *text = EmptyDateText();
    int dateChars = GetDateFormatW(LOCALE_INVARIANT, 0, &time, L"yyyyMMdd", text, kDateTextChars);
    bool ok = dateChars == 9;
    if (ok && withTime) {
        text[8] = L'T';
        ok = GetTimeFormatW(LOCALE_INVARIANT, 0, &time, L"HHmmss", text + 9, kDateTextChars - 9) == 7;
        if (ok && utcMark) {
            text[15] = L'Z';
            text[16] = 0;
        }
    }
    if (!ok) {
        TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::FormatSystemTime", __LINE__, false)(
            L"Cannot format the time %04d-%02d-%02d %02d:%02d:%02d", time.wYear, time.wMonth, time.wDay,
            time.wHour, time.wMinute, time.wSecond);
        text[0] = 0;
    }
    return text;
}

wchar_t *VariantTimeToKorvexDateStr(double variantTime, bool withTime, bool local)
{
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(variantTime, &time)) {
        return Unconvertible(L"Korvex::Util::VariantTimeToKorvexDateStr", variantTime);
    }
    if (local) {
        SYSTEMTIME utc{};
        if (!MachineLocalToUtc(time, utc)) {
            return Unconvertible(L"Korvex::Util::VariantTimeToKorvexDateStr", variantTime);
        }
        time = utc;
    }
    return FormatSystemTime(time, local, withTime);
}

wchar_t *VariantTimeToTzSpecificTimeStr(double variantTime, bool withTime, const TIME_ZONE_INFORMATION *zone)
{
    SYSTEMTIME local{};
    SYSTEMTIME utc{};
    if (!VariantTimeToSystemTime(variantTime, &local) || !MachineLocalToUtc(local, utc)) {
        return Unconvertible(L"Korvex::Util::VariantTimeToTzSpecificTimeStr", variantTime);
    }
    if (!zone) {
        return FormatSystemTime(utc, 1, withTime);
    }
    SYSTEMTIME zoneTime{};
    if (!SystemTimeToTzSpecificLocalTime(zone, &utc, &zoneTime)) {
        return Unconvertible(L"Korvex::Util::VariantTimeToTzSpecificTimeStr", variantTime);
    }
    return FormatSystemTime(zoneTime, 0, withTime);
}

BOOL KxTzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION *zone, const SYSTEMTIME *local, SYSTEMTIME *utc)
{
    if (!local || !utc) {
        return FALSE;
    }
    TIME_ZONE_INFORMATION info{};
    if (zone) {
        info = *zone;
    } else if (GetTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) {
        return TzSpecificLocalTimeToSystemTime(nullptr, local, utc);
    }
    FILETIME wall{};
    if (info.StandardDate.wMonth == 0 || info.DaylightDate.wMonth == 0 || !SystemTimeToFileTime(local, &wall)) {
        return TzSpecificLocalTimeToSystemTime(&info, local, utc);
    }
    // The two readings of the wall-clock time, with the standard and with the daylight offset;
    // a reading holds when the zone's rules show that offset at its UTC time.
    const unsigned long long at = FileTimeToInt64(wall);
    const long long minute = 600000000LL;
    unsigned long long readings[2] = {at + (info.Bias + info.StandardBias) * minute,
                                      at + (info.Bias + info.DaylightBias) * minute};
    bool holds[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        const FILETIME candidate = Int64ToFileTime(readings[i]);
        SYSTEMTIME universal{}, back{};
        FILETIME backTime{};
        holds[i] = FileTimeToSystemTime(&candidate, &universal) &&
                   SystemTimeToTzSpecificLocalTime(&info, &universal, &back) && SystemTimeToFileTime(&back, &backTime) &&
                   FileTimeToInt64(backTime) == at;
    }
    unsigned long long chosen = 0;
    if (holds[0] && holds[1]) {
        chosen = std::min(readings[0], readings[1]);  // repeated: its first time
    } else if (holds[0] || holds[1]) {
        chosen = holds[0] ? readings[0] : readings[1];
    } else {
        chosen = std::max(readings[0], readings[1]);  // skipped: the offset before the change
    }
    const FILETIME result = Int64ToFileTime(chosen);
    return FileTimeToSystemTime(&result, utc);
}

SYSTEMTIME RoundToNearestDay(const FILETIME &fileTime)
{
    FILETIME shifted = Int64ToFileTime(FileTimeToInt64(fileTime) + kHalfDay);
    SYSTEMTIME time{};
    FileTimeToSystemTime(&shifted, &time);
    time.wHour = 0;
    time.wMinute = 0;
    time.wSecond = 0;
    time.wMilliseconds = 0;
    return time;
}

}  // namespace Korvex::Util
