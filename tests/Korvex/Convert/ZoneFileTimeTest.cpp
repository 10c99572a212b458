// UTC and zone-local FILETIMEs, by the zone's own daylight rules.
#include <gtest/gtest.h>

#include <windows.h>

#include "Convert/ZoneFileTime.h"
#include "TestTime.h"

namespace Korvex::Test {
namespace {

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
    FILETIME huge{0xFFFFFFFF, 0xFFFFFFFF};
    Mapi::UTCFileTimeToTzLocal(&huge, &zone);
    EXPECT_EQ(0xFFFFFFFFu, huge.dwHighDateTime);
    Mapi::TzLocalFileTimeToUTC(&huge, &zone);
    EXPECT_EQ(0xFFFFFFFFu, huge.dwHighDateTime);
    Mapi::UTCFileTimeToTzLocal(nullptr, &zone);
    Mapi::TzLocalFileTimeToUTC(nullptr, nullptr);
}

}  // namespace
}  // namespace Korvex::Test
