#include "Convert/ZoneFileTime.h"

#include "Base/TimeUtil.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mapi {

void UTCFileTimeToTzLocal(FILETIME *time, const TIME_ZONE_INFORMATION *zone)
{
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME converted{};
    if (time && FileTimeToSystemTime(time, &utc) && SystemTimeToTzSpecificLocalTime(zone, &utc, &local) &&
        SystemTimeToFileTime(&local, &converted)) {
        *time = converted;
    }
}

void UTCFileTimeToZoneLocal(FILETIME *time, const Mail::TimeZone *zone)
{
    if (!zone) {
        UTCFileTimeToTzLocal(time, nullptr);
        return;
    }
    TIME_ZONE_INFORMATION info{};
    zone->PopulateTimeZoneInfo(info);
    UTCFileTimeToTzLocal(time, &info);
}

void TzLocalFileTimeToUTC(FILETIME *time, const TIME_ZONE_INFORMATION *zone)
{
    SYSTEMTIME local{};
    SYSTEMTIME utc{};
    FILETIME converted{};
    if (time && FileTimeToSystemTime(time, &local) && Util::KxTzSpecificLocalTimeToSystemTime(zone, &local, &utc) &&
        SystemTimeToFileTime(&utc, &converted)) {
        *time = converted;
    }
}

}  // namespace Korvex::Mapi
