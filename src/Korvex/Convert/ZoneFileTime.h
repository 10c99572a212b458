// FILETIME helpers of the calendar conversions, all in place and stateless: UTC to the wall-clock
// time of a zone (null: the machine's current zone) and back, a time cut to its day, and the
// comparisons the task conversion uses. Each conversion goes through SYSTEMTIME, so it drops the
// ticks below a millisecond; a time the platform cannot convert (the top bit set, say) is left as
// it was.
//   FILETIME start = ...;                    // UTC
//   Korvex::Mapi::UTCFileTimeToZoneLocal(start, zone);
//   Korvex::Mapi::FileTimeToDateOnly(start); // the local midnight, as a wall-clock FILETIME
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mail {
class TimeZone;
}

namespace Korvex::Mapi {

// Outlook's date for "not set": 4501-01-01 as minutes since 1601 in the low half, high half 0.
// Task dates carry it unconverted.
KVXRPC_API extern const FILETIME g_ftNoDateMarker;

KVXRPC_API void UTCFileTimeToTzLocal(FILETIME &time, const TIME_ZONE_INFORMATION *zone);
KVXRPC_API void TzLocalFileTimeToUTC(FILETIME &time, const TIME_ZONE_INFORMATION *zone);
// The zone's record as the zone fills it; a zone that fills nothing is UTC.
KVXRPC_API void UTCFileTimeToZoneLocal(FILETIME &time, const Mail::TimeZone &zone);

// The same on pointers: a null time is left alone, a null item zone is the machine's zone.
KVXRPC_API void UTCFileTimeToTzLocal(FILETIME *time, const TIME_ZONE_INFORMATION *zone);
KVXRPC_API void TzLocalFileTimeToUTC(FILETIME *time, const TIME_ZONE_INFORMATION *zone);
KVXRPC_API void UTCFileTimeToZoneLocal(FILETIME *time, const Mail::TimeZone *zone);

// Hour, minute, second and millisecond set to 0, in the time's own frame.
KVXRPC_API void FileTimeToDateOnly(FILETIME &time);
// All zeros when the time does not convert.
KVXRPC_API SYSTEMTIME FileTimeToSystemTimeValue(const FILETIME &time);
KVXRPC_API bool FileTimesDiffer(const FILETIME &a, const FILETIME &b);
// False only for the exact no-date marker.
KVXRPC_API bool IsDateSet(const FILETIME &time);

// The time as an OLE automation date (days since 1899-12-30, the time of day as the fraction),
// milliseconds dropped; 0.0 when it does not convert.
KVXRPC_API double FileTimeToVariantTime(const FILETIME &time);
// In place: wall-clock time of the model zone to UTC, by the zone's rules for that date.
KVXRPC_API void ZoneLocalFileTimeToUTC(FILETIME &time, const Mail::TimeZone &zone);

}  // namespace Korvex::Mapi
