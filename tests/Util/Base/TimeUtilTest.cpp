// Unix times, FILETIMEs, OLE dates and the server's date texts.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "LogCapture.h"
#include "TestTime.h"

namespace {

using Korvex::Test::LogCapture;
using namespace Korvex::Util;

using Korvex::Test::Time;

// Converts instants between FILETIME, Unix seconds, OLE dates, date texts and the local time of a
// zone, and checks each form against the others. SYSTEMTIMEs are mostly compared as one 64-bit
// tick count, or field by field where the fields themselves are the result. Returned texts go
// through a helper that copies and frees them. Zone rules are tested with a hand-built zone, so
// the results do not depend on the machine, and the last test takes the machine's own conversion
// as its reference.
unsigned long long FileTimeOf(const SYSTEMTIME &time) { return FileTimeToInt64(Korvex::Test::FileTimeOf(time)); }

std::wstring Take(wchar_t *text)
{
    // A null text becomes "(null)", so it fails the comparison with a readable message instead of
    // crashing the string constructor.
    std::wstring copy = text ? text : L"(null)";
    SafeDelete(text);
    return copy;
}

bool Same(const SYSTEMTIME &a, const SYSTEMTIME &b)
{
    // The day of the week takes no part, so times that differ in that field alone count as equal.
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

struct Instant {
    const char *what;
    SYSTEMTIME utc;
    long long unix;
    const wchar_t *text;  // with time, no zone mark
};

// The first entry is the zero point of FILETIME, 11644473600 seconds before 1970. 2147483647 is
// the largest signed 32-bit value, and the entry after it lies beyond that limit, so a 32-bit step
// on the way would show.
const Instant kInstants[] = {
    {"1601", Time(1601, 1, 1), -11644473600LL, L"16010101T000000"},
    {"1970", Time(1970, 1, 1), 0, L"19700101T000000"},
    {"last 32-bit second", Time(2038, 1, 19, 3, 14, 7), 2147483647LL, L"20380119T031407"},
    {"2038-01-20", Time(2038, 1, 20), 2147558400LL, L"20380120T000000"},
    {"9999", Time(9999, 12, 31, 23, 59, 59), 253402300799LL, L"99991231T235959"},
};

// FILETIME <-> Unix <-> OLE date, with no year-2038 cut.
TEST(TimeUtil, InstantsRoundTripThroughEveryForm)
{
    for (const Instant &c : kInstants) {
        SCOPED_TRACE(c.what);
        unsigned long long fileTime = FileTimeOf(c.utc);
        EXPECT_EQ(fileTime, UnixTimeToFileTime(c.unix));
        FILETIME asStruct{};
        UnixTimeToFileTime(c.unix, asStruct);
        EXPECT_EQ(fileTime, FileTimeToInt64(asStruct));

        long long seconds = 0;
        // The seconds come back twice, as the return value and through the reference, and both
        // must agree.
        EXPECT_EQ(c.unix, FileTimeToUnixTime64(Int64ToFileTime(fileTime), seconds));
        EXPECT_EQ(c.unix, seconds);
        long long alsoSeconds = 0;
        FileTimeToUnixTime(Int64ToFileTime(fileTime), alsoSeconds);
        EXPECT_EQ(c.unix, alsoSeconds);

        double oleDate = 0;
        // The Windows function takes a non-const pointer although the time is just its input,
        // hence the const_cast.
        ASSERT_TRUE(SystemTimeToVariantTime(const_cast<SYSTEMTIME *>(&c.utc), &oleDate));
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(oleDate, &back));
        EXPECT_EQ(fileTime, FileTimeOf(back));
        // The first flag adds the time of day. The second treats the date as machine-local and
        // turns it into UTC; with false the fields are written as they stand, without "Z".
        EXPECT_EQ(c.text, Take(VariantTimeToKorvexDateStr(oleDate, true, false)));
    }
}

TEST(TimeUtil, UnixTimesAroundTheEpoch)
{
    EXPECT_EQ(116444736000000000ULL, UnixTimeToFileTime(0));
    // FILETIME counts steps of 100 nanoseconds, so one second is 10000000 of them.
    EXPECT_EQ(116444736000000000ULL - 10000000ULL, UnixTimeToFileTime(-1));
    long long seconds = 99;
    FileTimeToUnixTime64(Int64ToFileTime(116444736000000000ULL - 5000000ULL), seconds);  // half a second before
    // The division drops the fraction towards zero: half a second before 1970 gives 0, not -1.
    EXPECT_EQ(0, seconds);
    // Times that FILETIME cannot hold are clamped: one second before 1601 gives 0, and the largest
    // input gives the largest signed 64-bit value instead of overflowing.
    EXPECT_EQ(0ULL, UnixTimeToFileTime(-11644473601LL));  // before 1601
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFULL, UnixTimeToFileTime(LLONG_MAX));
    FILETIME split = Int64ToFileTime(0x0123456789ABCDEFULL);
    EXPECT_EQ(0x01234567u, split.dwHighDateTime);
    EXPECT_EQ(0x89ABCDEFu, split.dwLowDateTime);
}

TEST(TimeUtil, DateTextsHaveTheServersForms)
{
    struct Case {
        int utcMark;
        int withTime;
        const wchar_t *text;
    };
    // The mark "Z" belongs to the time of day, so a date without time stays the same whether or
    // not the mark is asked for.
    const Case cases[] = {
        {0, 0, L"20240131"}, {1, 0, L"20240131"}, {0, 1, L"20240131T093000"}, {1, 1, L"20240131T093000Z"},
    };
    const SYSTEMTIME time = Time(2024, 1, 31, 9, 30, 0);
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, Take(FormatSystemTime(time, c.utcMark, c.withTime)));
    }
}

TEST(TimeUtil, AnImpossibleTimeGivesAnEmptyTextAndAnError)
{
    LogCapture capture;
    EXPECT_EQ(L"", Take(FormatSystemTime(Time(2024, 13, 1), 1, 1)));
    // OLE dates count days and end with the year 9999, at about 2.96 million, so 1e12 cannot be
    // converted.
    EXPECT_EQ(L"", Take(VariantTimeToKorvexDateStr(1e12, true, false)));
    EXPECT_EQ(2u, capture.Errors());
}

TEST(TimeUtil, RoundingGoesToTheNearestMidnight)
{
    struct Case {
        SYSTEMTIME time;
        SYSTEMTIME midnight;
    };
    // Exactly noon already goes up. Rounding up has to carry through the calendar: 28 February
    // 2024 leads to the 29th because of the leap year, and 31 December leads into the next year.
    const Case cases[] = {
        {Time(2024, 2, 28, 11, 59, 59, 999), Time(2024, 2, 28)},
        {Time(2024, 2, 28, 12, 0, 0), Time(2024, 2, 29)},
        {Time(2024, 12, 31, 23, 0, 0), Time(2025, 1, 1)},
    };
    for (const Case &c : cases) {
        SYSTEMTIME rounded = RoundToNearestDay(Int64ToFileTime(FileTimeOf(c.time)));
        EXPECT_TRUE(Same(c.midnight, rounded)) << rounded.wYear << "-" << rounded.wMonth << "-" << rounded.wDay << " "
                                               << rounded.wHour;
    }
}

// Central European time: UTC+1, daylight time UTC+2 from the last Sunday of March 02:00 to the
// last Sunday of October 03:00.
TIME_ZONE_INFORMATION CentralEurope()
{
    TIME_ZONE_INFORMATION zone{};
    // Windows defines UTC as local time plus bias in minutes, so a zone east of Greenwich has a
    // negative one. In summer both biases add up to -120.
    zone.Bias = -60;
    zone.StandardBias = 0;
    zone.DaylightBias = -60;
    // Year 0 marks a rule that repeats each year, and day 5 then means the last such weekday of
    // the month. The hour is in the local time valid just before the change.
    zone.StandardDate = Time(0, 10, 5, 3);
    zone.StandardDate.wDayOfWeek = 0;
    zone.DaylightDate = Time(0, 3, 5, 2);
    zone.DaylightDate.wDayOfWeek = 0;
    return zone;
}

TEST(TimeUtil, LocalTimesOfAZoneFollowItsDaylightRules)
{
    const TIME_ZONE_INFORMATION zone = CentralEurope();
    struct Case {
        const char *what;
        SYSTEMTIME local;
        SYSTEMTIME utc;
    };
    // On 31 March 02:30 does not exist; with the winter offset it becomes 01:30 UTC, the same
    // instant as 03:30 summer time. On 27 October 02:30 occurs twice, and the summer offset picks
    // the earlier one, 00:30 UTC.
    const Case cases[] = {
        {"winter", Time(2024, 1, 15, 12, 0), Time(2024, 1, 15, 11, 0)},
        {"summer", Time(2024, 7, 15, 12, 0), Time(2024, 7, 15, 10, 0)},
        {"just before spring forward", Time(2024, 3, 31, 1, 30), Time(2024, 3, 31, 0, 30)},
        {"just after spring forward", Time(2024, 3, 31, 3, 30), Time(2024, 3, 31, 1, 30)},
        {"skipped by spring forward: the offset before it", Time(2024, 3, 31, 2, 30), Time(2024, 3, 31, 1, 30)},
        {"repeated at fall back: its first time", Time(2024, 10, 27, 2, 30), Time(2024, 10, 27, 0, 30)},
        {"the day before fall back", Time(2024, 10, 26, 12, 0), Time(2024, 10, 26, 10, 0)},
        {"just after fall back", Time(2024, 10, 27, 3, 30), Time(2024, 10, 27, 2, 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SYSTEMTIME utc{};
        ASSERT_TRUE(KxTzSpecificLocalTimeToSystemTime(&zone, &c.local, &utc));
        EXPECT_TRUE(Same(c.utc, utc)) << utc.wDay << " " << utc.wHour << ":" << utc.wMinute;
    }
}

TEST(TimeUtil, AZoneWithoutOffsetLeavesTheTimeAlone)
{
    // The zeroed zone has no bias and no change dates, so no daylight rule applies.
    TIME_ZONE_INFORMATION utcZone{};
    const SYSTEMTIME local = Time(2024, 6, 1, 8, 15, 30);
    SYSTEMTIME utc{};
    ASSERT_TRUE(KxTzSpecificLocalTimeToSystemTime(&utcZone, &local, &utc));
    EXPECT_TRUE(Same(local, utc));
    EXPECT_FALSE(KxTzSpecificLocalTimeToSystemTime(&utcZone, nullptr, &utc));
}

// A machine-local OLE date shown in UTC (with "Z") and in a given zone, whatever the machine's zone.
TEST(TimeUtil, LocalOleDatesAreShownInUtcOrInAZone)
{
    double oleDate = 0;
    SYSTEMTIME local = Time(2024, 1, 31, 9, 30, 0);
    ASSERT_TRUE(SystemTimeToVariantTime(&local, &oleDate));
    SYSTEMTIME utc{};
    // A null zone means the machine's current one. Taking the expected UTC time from Windows lets
    // the test hold wherever it runs.
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    std::wstring utcText = Take(FormatSystemTime(utc, 1, 1));
    // Eight digits of date, "T", six digits of time and "Z" make 16; the cuts at 8 and 15 below
    // rely on this.
    ASSERT_EQ(16u, utcText.size());

    EXPECT_EQ(utcText, Take(VariantTimeToKorvexDateStr(oleDate, true, true)));
    EXPECT_EQ(utcText.substr(0, 8), Take(VariantTimeToKorvexDateStr(oleDate, false, true)));
    EXPECT_EQ(utcText, Take(VariantTimeToTzSpecificTimeStr(oleDate, true, nullptr)));

    TIME_ZONE_INFORMATION utcZone{};
    // With a zone given the text carries no "Z", even when that zone equals UTC. A null zone, as
    // above, gives UTC with the mark.
    EXPECT_EQ(utcText.substr(0, 15), Take(VariantTimeToTzSpecificTimeStr(oleDate, true, &utcZone)));
    const TIME_ZONE_INFORMATION central = CentralEurope();
    SYSTEMTIME inCentral{};
    SystemTimeToTzSpecificLocalTime(&central, &utc, &inCentral);
    // Checks the reference itself: in January the zone is one hour ahead, and the remainder covers
    // 23:00 UTC turning into hour 0.
    EXPECT_EQ(inCentral.wHour, (utc.wHour + 1) % 24);
    EXPECT_EQ(Take(FormatSystemTime(inCentral, 0, 1)), Take(VariantTimeToTzSpecificTimeStr(oleDate, true, &central)));
}

}  // namespace
