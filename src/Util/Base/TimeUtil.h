// Conversions between Unix times (seconds since 1970-01-01 UTC, 64-bit), FILETIMEs (100 ns since
// 1601-01-01 UTC), OLE automation dates and the server's date texts ("20240131",
// "20240131T093000", "20240131T093000Z"). Date texts are new arrays freed with SafeDelete.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
constexpr long long kFileTimeUnitsFrom1601To1970 = 116444736000000000LL;
constexpr long long kFileTimeUnitsPerSecond = 10000000LL;

// A time before 1601 gives 0.
KVXTOOLS_API unsigned long long UnixTimeToFileTime(long long seconds);
KVXTOOLS_API void UnixTimeToFileTime(long long seconds, FILETIME &fileTime);
KVXTOOLS_API unsigned long long FileTimeToInt64(const FILETIME &fileTime);
KVXTOOLS_API FILETIME Int64ToFileTime(unsigned long long value);
// Whole seconds, cut toward zero; stored and returned.
KVXTOOLS_API long long FileTimeToUnixTime(const FILETIME &fileTime, long long &seconds);
KVXTOOLS_API long long FileTimeToUnixTime64(const FILETIME &fileTime, long long &seconds);

// "yyyyMMdd", with "T" and "HHmmss" when withTime is set, and "Z" after that when utcMark is set.
// A time that cannot be formatted gives an empty text.
KVXTOOLS_API wchar_t *FormatSystemTime(const SYSTEMTIME &time, int utcMark, int withTime);
// With local set, the time is local time of the machine and the text is its UTC time with "Z".
KVXTOOLS_API wchar_t *VariantTimeToKorvexDateStr(double variantTime, bool withTime, bool local);
// The time is local time of the machine; the text shows it in the zone, or in UTC with "Z" when
// the zone is null.
KVXTOOLS_API wchar_t *VariantTimeToTzSpecificTimeStr(double variantTime, bool withTime,
                                                     const TIME_ZONE_INFORMATION *zone);
// Local time of the zone (null: the machine's) to UTC, by the zone's rules for that date. A time
// that the change to daylight time skips is read with the offset before the change, a time that
// the change back repeats as its first (daylight) one.
KVXTOOLS_API BOOL KxTzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION *zone, const SYSTEMTIME *local,
                                                    SYSTEMTIME *utc);
// The nearest midnight (UTC).
KVXTOOLS_API SYSTEMTIME RoundToNearestDay(const FILETIME &fileTime);

}  // namespace Korvex::Util
