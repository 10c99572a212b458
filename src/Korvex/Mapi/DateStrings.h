// The server's calendar times as Windows time values. A date text is "yyyyMMdd", optionally
// followed by "THHmmss"; a "Z" anywhere in it means UTC, and without one the text is local time
// (of the given zone, or of the machine). Seconds are never read. With the Unix flag the text is a
// signed decimal count of seconds since 1970-01-01 00:00 UTC (64-bit).
// Every failure writes one error line and returns FALSE (DateStringToLocalDouble: -1.0); the
// output is then not to be used. OLE dates are days since 1899-12-30 (SystemTimeToVariantTime).
//   SYSTEMTIME start{};
//   if (Korvex::Mail::DateStringToSYSTEMTIME(L"20240315T134500Z", start)) ...
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mail {

class TimeZone;

// The text as it stands, without any zone conversion.
KVXRPC_API BOOL DateStringToSYSTEMTIME(const wchar_t *text, SYSTEMTIME &time, BOOL unixTime = FALSE);
// A UTC text becomes local time of the machine; any other text is returned as parsed.
KVXRPC_API BOOL DateStringToLocalSYSTEMTIME(const wchar_t *text, SYSTEMTIME &time, BOOL unixTime = FALSE);
KVXRPC_API BOOL DateStringToLocalFILETIME(const wchar_t *text, FILETIME &time, BOOL unixTime = FALSE);
KVXRPC_API double DateStringToLocalDouble(const wchar_t *text, BOOL unixTime = FALSE);

// The time as local time of the zone (null: the machine's zone).
KVXRPC_API BOOL ConvertDateStringToTzDouble(const wchar_t *text, const TimeZone *zone, double &date);
// The time as local time of the machine; a text without "Z" needs its zone.
KVXRPC_API BOOL ConvertTzDateStringToLocalDouble(const wchar_t *text, const TimeZone *zone, double &date);
// A local time of the zone (null: UTC) as local time of the machine.
KVXRPC_API BOOL ConvertTzDoubleToLocalDouble(double date, const TimeZone *zone, double &local);
// The time in UTC; a text without "Z" is local time of the zone (null: the machine's zone).
KVXRPC_API BOOL ConvertDateStringToUTC(const wchar_t *text, const TimeZone *zone, FILETIME *time);
// The UTC instant that shows, in the zone, the wall-clock time the input shows in the machine's
// zone (what Outlook's object model needs for a recurring appointment).
KVXRPC_API BOOL OOMRecurringApptTimeAdjustment(const FILETIME *in, FILETIME *out, const TIME_ZONE_INFORMATION *zone);

}  // namespace Korvex::Mail
