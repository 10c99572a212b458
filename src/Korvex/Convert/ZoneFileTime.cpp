#include "Convert/ZoneFileTime.h"

#include "Base/TimeUtil.h"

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
