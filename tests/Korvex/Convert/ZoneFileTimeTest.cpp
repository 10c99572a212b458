// UTC and zone-local FILETIMEs, by the zone's own daylight rules; times cut to their day, compared,
// and the no-date marker.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "Convert/ZoneFileTime.h"
#include "Mapi/TimeZone.h"
#include "Base/TimeUtil.h"
#include "TestTime.h"

namespace Korvex::Test {
namespace zone_file_time_test {

// Checks the in-place FILETIME conversions against times built from calendar fields by At. A test
// converts a time to local, compares it, and in several cases converts the same variable back, so
// the second step works on the result of the first. Same compares both halves exactly, while Ticks
// gives the 64-bit count in units of 100 ns for sums and for comparisons that disregard the part
// below a millisecond.
FILETIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    return FileTimeOf(Time(year, month, day, hour, minute));
}

bool Same(const FILETIME &a, const FILETIME &b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// UTC+1, daylight UTC+2 from the last Sunday of March 02:00 to the last Sunday of October 03:00.
TIME_ZONE_INFORMATION CentralEurope()
{
    TIME_ZONE_INFORMATION zone{};
    // Windows defines UTC as local time plus bias, so UTC+1 is -60, and the daylight bias is added
    // to it: -120 in summer. In the change dates, year 0 means a yearly rule, day of week 0 a
    // Sunday and day 5 the last one in the month.
    zone.Bias = -60;
    zone.StandardBias = 0;
    zone.DaylightBias = -60;
    zone.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    zone.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    return zone;
}

struct ZoneCase {
    FILETIME utc;
    FILETIME local;
};

TEST(ZoneFileTime, TimesConvertBothWaysByTheZonesRules)
{
    const TIME_ZONE_INFORMATION zone = CentralEurope();
    // No case lies in the hour repeated in October, where one local time stands for two UTC times
    // and the way back is not unique.
    const ZoneCase cases[] = {
        {At(2024, 1, 15, 12, 0), At(2024, 1, 15, 13, 0)},
        {At(2024, 7, 15, 12, 0), At(2024, 7, 15, 14, 0)},
        {At(2024, 3, 31, 0, 59), At(2024, 3, 31, 1, 59)},  // just before the change to daylight time
        {At(2024, 3, 31, 1, 0), At(2024, 3, 31, 3, 0)},    // just after it
        {At(2024, 12, 31, 23, 30), At(2025, 1, 1, 0, 30)},
    };
    for (const ZoneCase &c : cases) {
        FILETIME time = c.utc;
        Mapi::UTCFileTimeToTzLocal(&time, &zone);
        EXPECT_TRUE(Same(c.local, time));
        Mapi::TzLocalFileTimeToUTC(&time, &zone);
        EXPECT_TRUE(Same(c.utc, time));
    }
}

TEST(ZoneFileTime, WithoutAZoneTheMachinesZoneApplies)
{
    const FILETIME utc = At(2024, 7, 15, 12, 0);
    SYSTEMTIME system{};
    SYSTEMTIME local{};
    FileTimeToSystemTime(&utc, &system);
    // The expected time comes from the platform with a null zone too, so the test holds whatever
    // zone the machine is set to.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &system, &local));
    FILETIME expected{};
    SystemTimeToFileTime(&local, &expected);
    FILETIME time = utc;
    Mapi::UTCFileTimeToTzLocal(&time, nullptr);
    EXPECT_TRUE(Same(expected, time));
    Mapi::TzLocalFileTimeToUTC(&time, nullptr);
    EXPECT_TRUE(Same(utc, time));
}

TEST(ZoneFileTime, ATimeThatCannotBeConvertedIsLeftAlone)
{
    const TIME_ZONE_INFORMATION zone = CentralEurope();
    // With its top bit set, this time is beyond what FileTimeToSystemTime accepts.
    FILETIME huge{0xFFFFFFFF, 0xFFFFFFFF};
    Mapi::UTCFileTimeToTzLocal(&huge, &zone);
    EXPECT_EQ(0xFFFFFFFFu, huge.dwHighDateTime);
    Mapi::TzLocalFileTimeToUTC(&huge, &zone);
    EXPECT_EQ(0xFFFFFFFFu, huge.dwHighDateTime);
    // Nothing to compare: a null time has to be tolerated, with a zone and without one.
    Mapi::UTCFileTimeToTzLocal(nullptr, &zone);
    Mapi::TzLocalFileTimeToUTC(nullptr, nullptr);
}

ULONGLONG Ticks(const FILETIME &time)
{
    return Util::FileTimeToInt64(time);
}

// 2024-03-05 23:40 UTC in a zone of UTC+1 without daylight time, as a Windows record and as an
// item's zone: the next day locally, and back to the millisecond.
TEST(ZoneFileTime, ALateEveningInUtcPlusOneIsTheNextDayLocally)
{
    TIME_ZONE_INFORMATION record{};
    record.Bias = -60;
    Mail::TimeZone itemZone(L"Europe/Lagos");
    // Offsets here are minutes ahead of UTC, the opposite sign of the record's Bias. Both are set
    // to 60, so summer and winter agree.
    itemZone.SetStandardOffset(60);
    itemZone.SetDaylightOffset(60);
    const FILETIME start = Util::Int64ToFileTime(Ticks(At(2024, 3, 5, 23, 40)) + 12345);  // 1.2345 ms more

    FILETIME byRecord = start;
    Mapi::UTCFileTimeToTzLocal(byRecord, &record);
    FILETIME byItemZone = start;
    Mapi::UTCFileTimeToZoneLocal(byItemZone, itemZone);
    const ULONGLONG localMinute = Ticks(At(2024, 3, 6, 0, 40));
    EXPECT_EQ(localMinute + 10000, Ticks(byRecord));  // the 0.2345 ms below the millisecond are gone
    EXPECT_EQ(Ticks(byRecord), Ticks(byItemZone));

    FILETIME day = byRecord;
    Mapi::FileTimeToDateOnly(day);
    EXPECT_TRUE(Same(At(2024, 3, 6, 0, 0), day));

    Mapi::TzLocalFileTimeToUTC(byRecord, &record);
    // Compared in whole milliseconds, because the 2345 ticks lost on the way to local time do not
    // come back.
    EXPECT_EQ(Ticks(start) / 10000, Ticks(byRecord) / 10000);
}

TEST(ZoneFileTime, AZoneThatFillsNothingKeepsTheClockTime)
{
    const Mail::TimeZone empty;
    const FILETIME start = Util::Int64ToFileTime(Ticks(At(2024, 7, 1, 9, 15)) + 7);
    FILETIME time = start;
    Mapi::UTCFileTimeToZoneLocal(time, empty);
    // The conversion does run, as the loss of the 7 ticks below the millisecond shows, but it
    // shifts nothing.
    EXPECT_EQ(Ticks(start) - 7, Ticks(time));
}

TEST(ZoneFileTime, TimesThePlatformCannotConvertStayAsTheyWere)
{
    const Mail::TimeZone zone;
    // The low half is not zero, so a change to either half would show. The same variable then
    // passes through all four calls, and a change made by one of them would reach the last check.
    const FILETIME topBit{0x12345678, 0x80000000};
    FILETIME time = topBit;
    Mapi::UTCFileTimeToZoneLocal(time, zone);
    EXPECT_TRUE(Same(topBit, time));
    Mapi::UTCFileTimeToTzLocal(time, nullptr);
    Mapi::TzLocalFileTimeToUTC(time, nullptr);
    Mapi::FileTimeToDateOnly(time);
    EXPECT_TRUE(Same(topBit, time));

    const SYSTEMTIME none = Mapi::FileTimeToSystemTimeValue(topBit);
    const SYSTEMTIME zero{};
    // A byte comparison works because SYSTEMTIME is eight WORDs without padding.
    EXPECT_EQ(0, memcmp(&zero, &none, sizeof zero));
}

TEST(ZoneFileTime, ASystemTimeValueHoldsTheFieldsOfTheTime)
{
    const FILETIME time = Util::Int64ToFileTime(Ticks(At(2024, 2, 29, 13, 5)) + 4560000);  // 456 ms
    const SYSTEMTIME value = Mapi::FileTimeToSystemTimeValue(time);
    EXPECT_EQ(2024, value.wYear);
    EXPECT_EQ(2, value.wMonth);
    EXPECT_EQ(29, value.wDay);
    EXPECT_EQ(4, value.wDayOfWeek);  // a Thursday
    EXPECT_EQ(13, value.wHour);
    EXPECT_EQ(5, value.wMinute);
    EXPECT_EQ(456, value.wMilliseconds);
}

TEST(ZoneFileTime, OnlyTheExactMarkerIsAnUnsetDate)
{
    EXPECT_EQ(0x5AE980E0u, Mapi::g_ftNoDateMarker.dwLowDateTime);
    EXPECT_EQ(0u, Mapi::g_ftNoDateMarker.dwHighDateTime);
    // 4501-01-01 as minutes since 1601.
    EXPECT_EQ(Ticks(At(4501, 1, 1, 0, 0)) / 600000000, Mapi::g_ftNoDateMarker.dwLowDateTime);
    struct Case {
        FILETIME time;
        bool set;
    };
    // Changing either half by one already makes a set date, and so does a time of zero.
    const Case cases[] = {
        {{0x5AE980E0, 0}, false},
        {{0, 0}, true},
        {{0x5AE980E0, 1}, true},
        {{0x5AE980E1, 0}, true},
        {{0x5AE980E0, 0x80000000}, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set, Mapi::IsDateSet(c.time)) << c.time.dwLowDateTime << " " << c.time.dwHighDateTime;
    }
}

TEST(ZoneFileTime, TimesDifferWhenEitherHalfDiffers)
{
    const FILETIME a{10, 20};
    EXPECT_FALSE(Mapi::FileTimesDiffer(a, a));
    EXPECT_FALSE(Mapi::FileTimesDiffer(a, FILETIME{10, 20}));
    EXPECT_TRUE(Mapi::FileTimesDiffer(a, FILETIME{10, 21}));
    EXPECT_TRUE(Mapi::FileTimesDiffer(a, FILETIME{11, 20}));
}

}  // namespace zone_file_time_test
}  // namespace Korvex::Test
