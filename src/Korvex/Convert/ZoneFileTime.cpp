/*
 * Moves FILETIMEs between UTC and wall-clock time and offers small date operations on them. The
 * in-place conversions split the time into a SYSTEMTIME, work on that and pack the result again,
 * storing it only when each step succeeded. The overloads taking a model zone or pointers fill in
 * a zone record or check for null, then pass on to the two TzLocal functions on references.
 */
#include "Convert/ZoneFileTime.h"

#include <oleauto.h>

#include "Base/TimeUtil.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mapi {

// Read as a FILETIME this is about 152 seconds into 1601, which FileTimeToSystemTime accepts. A
// conversion can therefore move the marker, so test IsDateSet first.
const FILETIME g_ftNoDateMarker = {0x5AE980E0, 0};

void UTCFileTimeToTzLocal(FILETIME &time, const TIME_ZONE_INFORMATION *zone)
{
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME converted{};
    if (FileTimeToSystemTime(&time, &utc) && SystemTimeToTzSpecificLocalTime(zone, &utc, &local) &&
        SystemTimeToFileTime(&local, &converted)) {
        time = converted;
    }
}

void UTCFileTimeToZoneLocal(FILETIME &time, const Mail::TimeZone &zone)
{
    TIME_ZONE_INFORMATION info{};
    zone.PopulateTimeZoneInfo(info);
    UTCFileTimeToTzLocal(time, &info);
}

void TzLocalFileTimeToUTC(FILETIME &time, const TIME_ZONE_INFORMATION *zone)
{
    SYSTEMTIME local{};
    SYSTEMTIME utc{};
    FILETIME converted{};
    // FileTimeToSystemTime only splits the number into fields and applies no zone, so the fields
    // are still local time here.
    if (FileTimeToSystemTime(&time, &local) && Util::KxTzSpecificLocalTimeToSystemTime(zone, &local, &utc) &&
        SystemTimeToFileTime(&utc, &converted)) {
        time = converted;
    }
}

void UTCFileTimeToTzLocal(FILETIME *time, const TIME_ZONE_INFORMATION *zone)
{
    if (time) {
        UTCFileTimeToTzLocal(*time, zone);
    }
}

void TzLocalFileTimeToUTC(FILETIME *time, const TIME_ZONE_INFORMATION *zone)
{
    if (time) {
        TzLocalFileTimeToUTC(*time, zone);
    }
}

void UTCFileTimeToZoneLocal(FILETIME *time, const Mail::TimeZone *zone)
{
    if (!time) {
        return;
    }
    if (zone) {
        UTCFileTimeToZoneLocal(*time, *zone);
    } else {
        // There is no zone object to ask, and a null record selects the machine's zone.
        UTCFileTimeToTzLocal(*time, nullptr);
    }
}

void FileTimeToDateOnly(FILETIME &time)
{
    SYSTEMTIME day{};
    FILETIME converted{};
    if (!FileTimeToSystemTime(&time, &day)) {
        return;
    }
    // 2024-05-04 17:45:10.250 becomes 2024-05-04 00:00:00.000. No zone is applied, so convert to
    // local time first when the local day is wanted.
    day.wHour = 0;
    day.wMinute = 0;
    day.wSecond = 0;
    day.wMilliseconds = 0;
    if (SystemTimeToFileTime(&day, &converted)) {
        time = converted;
    }
}

SYSTEMTIME FileTimeToSystemTimeValue(const FILETIME &time)
{
    SYSTEMTIME value{};
    if (!FileTimeToSystemTime(&time, &value)) {
        value = SYSTEMTIME{};
    }
    return value;
}

bool FileTimesDiffer(const FILETIME &a, const FILETIME &b)
{
    return a.dwLowDateTime != b.dwLowDateTime || a.dwHighDateTime != b.dwHighDateTime;
}

bool IsDateSet(const FILETIME &time)
{
    return time.dwLowDateTime != g_ftNoDateMarker.dwLowDateTime ||
           time.dwHighDateTime != g_ftNoDateMarker.dwHighDateTime;
}

// Noon on 1900-01-01 gives 2.5. The failure value 0.0 is also the date 1899-12-30, so a caller
// cannot tell the two apart.
double FileTimeToVariantTime(const FILETIME &time)
{
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st)) {
        return 0.0;
    }
    st.wMilliseconds = 0;
    double date = 0.0;
    if (!SystemTimeToVariantTime(&st, &date)) {
        return 0.0;
    }
    return date;
}

void ZoneLocalFileTimeToUTC(FILETIME &time, const Mail::TimeZone &zone)
{
    TIME_ZONE_INFORMATION info{};
    zone.PopulateTimeZoneInfo(info);
    TzLocalFileTimeToUTC(time, &info);
}

}  // namespace Korvex::Mapi
