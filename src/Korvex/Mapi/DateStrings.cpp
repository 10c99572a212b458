#include "Mapi/DateStrings.h"

#include <oleauto.h>

#include <cwchar>

#include "KorvexTrace.h"
#include "Mapi/TimeZone.h"
#include "Base/TimeUtil.h"

namespace Korvex::Mail {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\DateStrings.cpp";
const wchar_t kToSystemTime[] = L"Korvex::Mail::DateStringToSYSTEMTIME";
const wchar_t kToLocalSystemTime[] = L"Korvex::Mail::DateStringToLocalSYSTEMTIME";
const wchar_t kToLocalFileTime[] = L"Korvex::Mail::DateStringToLocalFILETIME";
const wchar_t kToLocalDouble[] = L"Korvex::Mail::DateStringToLocalDouble";
const wchar_t kToTzDouble[] = L"Korvex::Mail::ConvertDateStringToTzDouble";
const wchar_t kTzToLocalDouble[] = L"Korvex::Mail::ConvertTzDateStringToLocalDouble";
const wchar_t kTzDoubleToLocal[] = L"Korvex::Mail::ConvertTzDoubleToLocalDouble";
const wchar_t kToUtc[] = L"Korvex::Mail::ConvertDateStringToUTC";
const wchar_t kOomAdjust[] = L"Korvex::Mail::OOMRecurringApptTimeAdjustment";

constexpr size_t kDateChars = 8;        // yyyyMMdd
constexpr size_t kDateTimeChars = 13;   // yyyyMMddTHHmm, the part that is read
// The Unix seconds whose FILETIME Windows accepts (1601-01-01 up to 0x7FFFFFFFFFFFFFFF).
constexpr long long kEarliestUnix = -Util::kSecondsFrom1601To1970;
constexpr long long kLatestUnix = 0x7FFFFFFFFFFFFFFFLL / Util::kFileTimeUnitsPerSecond - Util::kSecondsFrom1601To1970;

bool IsUtcText(const wchar_t *text)
{
    return std::wcschr(text, L'Z') != nullptr;
}

// count decimal digits at the text; false at anything else.
bool Digits(const wchar_t *at, size_t count, int &value)
{
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (at[i] < L'0' || at[i] > L'9') {
            return false;
        }
        value = value * 10 + (at[i] - L'0');
    }
    return true;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "yyyyMMdd" and, when the text holds a "T" right after the date, "HHmm" after it.
bool ParseDateText(const wchar_t *text, SYSTEMTIME &time)
{
    const size_t length = std::wcslen(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (length < kDateChars || !Digits(text, 4, year) || !Digits(text + 4, 2, month) || !Digits(text + 6, 2, day) ||
        month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        return false;
    }
    if (const wchar_t *t = std::wcschr(text, L'T')) {
        if (t != text + kDateChars || length < kDateTimeChars || !Digits(t + 1, 2, hour) ||
            !Digits(t + 3, 2, minute) || hour > 23 || minute > 59) {
            return false;
        }
    }
    time = {};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    return true;
}

// A signed decimal number of seconds that Windows can hold as a FILETIME.
bool ParseUnixText(const wchar_t *text, long long &seconds)
{
    const bool negative = *text == L'-';
    const wchar_t *at = negative ? text + 1 : text;
    if (!*at || std::wcslen(at) > 18) {
        return false;
    }
    long long value = 0;
    for (; *at; ++at) {
        if (*at < L'0' || *at > L'9') {
            return false;
        }
        value = value * 10 + (*at - L'0');
    }
    seconds = negative ? -value : value;
    return seconds >= kEarliestUnix && seconds <= kLatestUnix;
}

BOOL ZoneInfo(const TimeZone *zone, TIME_ZONE_INFORMATION &info)
{
    return zone ? zone->PopulateTimeZoneInfo(info) : FALSE;
}

// The machine's local time of a UTC time, by the zone's rules for that date.
BOOL UtcToMachineLocal(const SYSTEMTIME &utc, SYSTEMTIME &local)
{
    return SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
}

BOOL ToDouble(const SYSTEMTIME &time, double &date)
{
    SYSTEMTIME copy = time;
    return SystemTimeToVariantTime(&copy, &date) ? TRUE : FALSE;
}

}  // namespace

BOOL DateStringToSYSTEMTIME(const wchar_t *text, SYSTEMTIME &time, BOOL unixTime)
{
    if (!text) {
        KVX_RPC_ERROR(kToSystemTime)(L"invalid parameters");
        return FALSE;
    }
    if (unixTime) {
        long long seconds = 0;
        if (!ParseUnixText(text, seconds)) {
            KVX_RPC_ERROR(kToSystemTime)(L"invalid Unix time '%s'", text);
            return FALSE;
        }
        FILETIME fileTime{};
        Util::UnixTimeToFileTime(seconds, fileTime);
        if (!FileTimeToSystemTime(&fileTime, &time)) {
            KVX_RPC_ERROR(kToSystemTime)(L"FileTimeToSystemTime() failed for the Unix time '%s'", text);
            return FALSE;
        }
        return TRUE;
    }
    if (!ParseDateText(text, time)) {
        KVX_RPC_ERROR(kToSystemTime)(L"invalid date string '%s'", text);
        return FALSE;
    }
    return TRUE;
}

BOOL DateStringToLocalSYSTEMTIME(const wchar_t *text, SYSTEMTIME &time, BOOL unixTime)
{
    if (!text) {
        KVX_RPC_ERROR(kToLocalSystemTime)(L"DateStringToLocalSYSTEMTIME() - invalid parameters");
        return FALSE;
    }
    SYSTEMTIME parsed{};
    if (!DateStringToSYSTEMTIME(text, parsed, unixTime)) {
        KVX_RPC_ERROR(kToLocalSystemTime)(
            L"DateStringToLocalSYSTEMTIME() - could not convert the date string to a system time");
        return FALSE;
    }
    if (!IsUtcText(text)) {
        time = parsed;
        return TRUE;
    }
    if (!UtcToMachineLocal(parsed, time)) {
        KVX_RPC_ERROR(kToLocalSystemTime)(
            L"DateStringToLocalSYSTEMTIME() - could not convert system time from UTC to local time");
        return FALSE;
    }
    return TRUE;
}

BOOL DateStringToLocalFILETIME(const wchar_t *text, FILETIME &time, BOOL unixTime)
{
    SYSTEMTIME local{};
    if (!DateStringToLocalSYSTEMTIME(text, local, unixTime)) {
        return FALSE;
    }
    if (!SystemTimeToFileTime(&local, &time)) {
        KVX_RPC_ERROR(kToLocalFileTime)(L"DateStringToLocalFILETIME() - SystemTimeToFileTime() failed");
        return FALSE;
    }
    return TRUE;
}

double DateStringToLocalDouble(const wchar_t *text, BOOL unixTime)
{
    SYSTEMTIME local{};
    double date = 0.0;
    if (!DateStringToLocalSYSTEMTIME(text, local, unixTime)) {
        return -1.0;
    }
    if (!ToDouble(local, date)) {
        KVX_RPC_ERROR(kToLocalDouble)(L"DateStringToLocalDouble() - could not convert system time to a double");
        return -1.0;
    }
    return date;
}

BOOL ConvertDateStringToTzDouble(const wchar_t *text, const TimeZone *zone, double &date)
{
    if (!text) {
        KVX_RPC_ERROR(kToTzDouble)(L"ConvertDateStringToTzDouble() - invalid date string or timezone object");
        return FALSE;
    }
    SYSTEMTIME time{};
    if (!DateStringToSYSTEMTIME(text, time, FALSE)) {
        KVX_RPC_ERROR(kToTzDouble)(L"ConvertDateStringToTzDouble() - could not convert the date string to a system time");
        return FALSE;
    }
    if (IsUtcText(text)) {
        SYSTEMTIME local{};
        if (zone) {
            TIME_ZONE_INFORMATION info{};
            ZoneInfo(zone, info);
            if (!SystemTimeToTzSpecificLocalTime(&info, &time, &local)) {
                KVX_RPC_ERROR(kToTzDouble)(
                    L"ConvertDateStringToTzDouble() - could not convert system time from UTC to a timezone");
                return FALSE;
            }
        } else {
            FILETIME utc{};
            FILETIME machine{};
            if (!SystemTimeToFileTime(&time, &utc)) {
                KVX_RPC_ERROR(kToTzDouble)(L"ConvertDateStringToTzDouble() - SystemTimeToFileTime() failed");
                return FALSE;
            }
            if (!FileTimeToLocalFileTime(&utc, &machine)) {
                KVX_RPC_ERROR(kToTzDouble)(L"ConvertDateStringToTzDouble() - FileTimeToLocalFileTime() failed");
                return FALSE;
            }
            if (!FileTimeToSystemTime(&machine, &local)) {
                KVX_RPC_ERROR(kToTzDouble)(L"ConvertDateStringToTzDouble() - FileTimeToSystemTime() failed");
                return FALSE;
            }
        }
        time = local;
    }
    if (!ToDouble(time, date)) {
        KVX_RPC_ERROR(kToTzDouble)(L"ConvertDateStringToTzDouble() - could not convert system time to a double");
        return FALSE;
    }
    return TRUE;
}

BOOL ConvertTzDateStringToLocalDouble(const wchar_t *text, const TimeZone *zone, double &date)
{
    if (!text) {
        KVX_RPC_ERROR(kTzToLocalDouble)(
            L"ConvertTzDateStringToLocalDouble() - invalid date string or timezone object");
        return FALSE;
    }
    SYSTEMTIME time{};
    if (!DateStringToSYSTEMTIME(text, time, FALSE)) {
        KVX_RPC_ERROR(kTzToLocalDouble)(
            L"ConvertTzDateStringToLocalDouble() - could not convert the date string to a system time");
        return FALSE;
    }
    if (!IsUtcText(text)) {
        if (!zone) {
            KVX_RPC_ERROR(kTzToLocalDouble)(
                L"ConvertTzDateStringToLocalDouble() - missing the required timezone object");
            return FALSE;
        }
        TIME_ZONE_INFORMATION info{};
        ZoneInfo(zone, info);
        SYSTEMTIME utc{};
        if (!Util::KxTzSpecificLocalTimeToSystemTime(&info, &time, &utc)) {
            KVX_RPC_ERROR(kTzToLocalDouble)(
                L"ConvertTzDateStringToLocalDouble() - could not convert system time from a timezone to UTC");
            return FALSE;
        }
        time = utc;
    }
    SYSTEMTIME local{};
    if (!UtcToMachineLocal(time, local)) {
        KVX_RPC_ERROR(kTzToLocalDouble)(
            L"ConvertTzDateStringToLocalDouble() - could not convert system time from UTC to a timezone");
        return FALSE;
    }
    if (!ToDouble(local, date)) {
        KVX_RPC_ERROR(kTzToLocalDouble)(
            L"ConvertTzDateStringToLocalDouble() - could not convert system time to a double");
        return FALSE;
    }
    return TRUE;
}

BOOL ConvertTzDoubleToLocalDouble(double date, const TimeZone *zone, double &local)
{
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(date, &time)) {
        KVX_RPC_ERROR(kTzDoubleToLocal)(L"ConvertTzDoubleToLocalDouble() - could not convert the double to a system time");
        return FALSE;
    }
    if (zone) {
        TIME_ZONE_INFORMATION info{};
        ZoneInfo(zone, info);
        SYSTEMTIME utc{};
        if (!Util::KxTzSpecificLocalTimeToSystemTime(&info, &time, &utc)) {
            KVX_RPC_ERROR(kTzDoubleToLocal)(
                L"ConvertTzDoubleToLocalDouble() - could not convert system time from a timezone to UTC");
            return FALSE;
        }
        time = utc;
    }
    SYSTEMTIME machine{};
    if (!UtcToMachineLocal(time, machine)) {
        KVX_RPC_ERROR(kTzDoubleToLocal)(
            L"ConvertTzDoubleToLocalDouble() - could not convert system time from UTC to local time");
        return FALSE;
    }
    if (!ToDouble(machine, local)) {
        KVX_RPC_ERROR(kTzDoubleToLocal)(L"ConvertTzDoubleToLocalDouble() - could not convert system time to a double");
        return FALSE;
    }
    return TRUE;
}

BOOL ConvertDateStringToUTC(const wchar_t *text, const TimeZone *zone, FILETIME *time)
{
    if (!text) {
        KVX_RPC_ERROR(kToUtc)(L"ConvertDateStringToUTC() - invalid date string or timezone object");
        return FALSE;
    }
    if (!time) {
        KVX_RPC_ERROR(kToUtc)(L"ConvertDateStringToUTC() - invalid lpftDate parameter");
        return FALSE;
    }
    SYSTEMTIME parsed{};
    if (!DateStringToSYSTEMTIME(text, parsed, FALSE)) {
        KVX_RPC_ERROR(kToUtc)(L"ConvertDateStringToUTC() - could not convert the date string to a system time");
        return FALSE;
    }
    SYSTEMTIME utc = parsed;
    if (!IsUtcText(text)) {
        TIME_ZONE_INFORMATION info{};
        const BOOL hasZone = ZoneInfo(zone, info);
        if (!Util::KxTzSpecificLocalTimeToSystemTime(hasZone ? &info : nullptr, &parsed, &utc)) {
            KVX_RPC_ERROR(kToUtc)(L"ConvertDateStringToUTC() - could not convert system time from a timezone to UTC");
            return FALSE;
        }
    }
    if (!SystemTimeToFileTime(&utc, time)) {
        KVX_RPC_ERROR(kToUtc)(L"ConvertDateStringToUTC() - SystemTimeToFileTime() failed");
        return FALSE;
    }
    return TRUE;
}

BOOL OOMRecurringApptTimeAdjustment(const FILETIME *in, FILETIME *out, const TIME_ZONE_INFORMATION *zone)
{
    if (!in || !out) {
        KVX_RPC_ERROR(kOomAdjust)(L"invalid parameters");
        return FALSE;
    }
    SYSTEMTIME utc{};
    if (!FileTimeToSystemTime(in, &utc)) {
        KVX_RPC_ERROR(kOomAdjust)(L"could not convert utc time to system time");
        return FALSE;
    }
    SYSTEMTIME wallClock{};
    if (!UtcToMachineLocal(utc, wallClock)) {
        KVX_RPC_ERROR(kOomAdjust)(L"could not convert utc time to local time");
        return FALSE;
    }
    SYSTEMTIME adjusted{};
    if (!Util::KxTzSpecificLocalTimeToSystemTime(zone, &wallClock, &adjusted)) {
        KVX_RPC_ERROR(kOomAdjust)(L"could not convert tz time to utc time");
        return FALSE;
    }
    if (!SystemTimeToFileTime(&adjusted, out)) {
        KVX_RPC_ERROR(kOomAdjust)(L"could not convert final utc system time to file time");
        return FALSE;
    }
    return TRUE;
}

}  // namespace Korvex::Mail
