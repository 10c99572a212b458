// The server's date texts and Unix times as Windows times, in UTC, in a zone of an item and in the
// machine's zone. Expectations for the machine's zone are computed from the zone Windows reports,
// so the cases hold whatever zone the machine is in.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cmath>

#include "LogCapture.h"
#include "Mapi/DateStrings.h"
#include "Mapi/TimeZone.h"
#include "Base/TimeUtil.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Mail;
using Util::LogBits::Error;

SYSTEMTIME SystemTimeAt(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0)
{
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

unsigned long long Ticks(const SYSTEMTIME &time)
{
    FILETIME file{};
    EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
    return Util::FileTimeToInt64(file);
}

unsigned long long Ticks(const FILETIME &time)
{
    return Util::FileTimeToInt64(time);
}

double Ole(const SYSTEMTIME &time)
{
    SYSTEMTIME copy = time;
    double date = 0.0;
    EXPECT_TRUE(SystemTimeToVariantTime(&copy, &date));
    return date;
}

// The machine's local time of a UTC time, as Windows computes it.
SYSTEMTIME MachineLocal(const SYSTEMTIME &utc)
{
    SYSTEMTIME local{};
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    return local;
}

// UTC+1 all year.
void PlusOneHour(TimeZone &zone)
{
    zone.SetStandardOffset(60);
    zone.SetDaylightOffset(60);
}

// UTC+1, daylight UTC+2 from the last Sunday of March 2:00 to the last Sunday of October 3:00.
void CentralEurope(TimeZone &zone)
{
    zone.SetStandardOffset(60);
    zone.SetDaylightOffset(120);
    zone.SetStandardStart(5, 0, 10, 3, 0, 0, 0);
    zone.SetDaylightStart(5, 0, 3, 2, 0, 0, 0);
}

bool SameTime(const SYSTEMTIME &a, const SYSTEMTIME &b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

struct GoodText {
    const wchar_t *text;
    BOOL unixTime;
    SYSTEMTIME expected;
};

TEST(DateStrings, TextsAndUnixTimesAreRead)
{
    const GoodText cases[] = {
        {L"20240315", FALSE, SystemTimeAt(2024, 3, 15)},
        {L"20240315T134530Z", FALSE, SystemTimeAt(2024, 3, 15, 13, 45)},  // seconds are not read
        {L"20240315T134530", FALSE, SystemTimeAt(2024, 3, 15, 13, 45)},
        {L"20240315T1345", FALSE, SystemTimeAt(2024, 3, 15, 13, 45)},
        {L"20240229T2359", FALSE, SystemTimeAt(2024, 2, 29, 23, 59)},
        {L"20241231T000099Z", FALSE, SystemTimeAt(2024, 12, 31)},
        {L"0", TRUE, SystemTimeAt(1970, 1, 1)},
        {L"-1", TRUE, SystemTimeAt(1969, 12, 31, 23, 59, 59)},
        {L"4102444800", TRUE, SystemTimeAt(2100, 1, 1)},                  // past 2038
        {L"99999999999", TRUE, SystemTimeAt(5138, 11, 16, 9, 46, 39)},
    };
    for (const GoodText &c : cases) {
        LogCapture log;
        SYSTEMTIME time{};
        time.wDayOfWeek = 9;
        ASSERT_TRUE(DateStringToSYSTEMTIME(c.text, time, c.unixTime)) << c.text;
        EXPECT_EQ(Ticks(c.expected), Ticks(time)) << c.text;
        if (!c.unixTime) {
            EXPECT_EQ(0, time.wDayOfWeek) << c.text;
        }
        EXPECT_EQ(0u, log.Errors()) << c.text;
    }
}

struct BadText {
    const wchar_t *text;
    BOOL unixTime;
};

TEST(DateStrings, BadTextsFailWithAnErrorLine)
{
    const BadText cases[] = {
        {nullptr, FALSE},          {L"", FALSE},           {L"2024", FALSE},
        {L"2024031", FALSE},       {L"20241315", FALSE},   {L"20240230", FALSE},
        {L"20230229", FALSE},      {L"20240300", FALSE},   {L"2024031a", FALSE},
        {L"abcdefgh", FALSE},      {L"2024-03-15", FALSE}, {L"20241332T2599", FALSE},
        {L"20240315T2400", FALSE}, {L"20240315T1260", FALSE}, {L"20240315T13", FALSE},
        {L"20240315T1a45", FALSE}, {L"2024T0315", FALSE},  {L"20240315 T1345", FALSE},
        {L"", TRUE},               {L"-", TRUE},           {L"12a", TRUE},
        {L" 12", TRUE},            {L"1e5", TRUE},         {L"99999999999999999999", TRUE},
        {L"-11644473601", TRUE},   {L"999999999999", TRUE},
    };
    for (const BadText &c : cases) {
        LogCapture log;
        SYSTEMTIME time = SystemTimeAt(2000, 1, 1);
        EXPECT_FALSE(DateStringToSYSTEMTIME(c.text, time, c.unixTime)) << (c.text ? c.text : L"(null)");
        EXPECT_EQ(1u, log.Errors()) << (c.text ? c.text : L"(null)");
        EXPECT_FALSE(DateStringToLocalSYSTEMTIME(c.text, time, c.unixTime));
        FILETIME file{};
        EXPECT_FALSE(DateStringToLocalFILETIME(c.text, file, c.unixTime));
        EXPECT_EQ(-1.0, DateStringToLocalDouble(c.text, c.unixTime));
    }
    LogCapture log;
    SYSTEMTIME time{};
    EXPECT_FALSE(DateStringToLocalSYSTEMTIME(L"2024031", time));
    EXPECT_EQ(1u, log.Count(Error, L"DateStringToLocalSYSTEMTIME() - could not convert the date string to a system time"));
    EXPECT_FALSE(DateStringToLocalSYSTEMTIME(nullptr, time));
    EXPECT_EQ(1u, log.Count(Error, L"DateStringToLocalSYSTEMTIME() - invalid parameters"));
}

TEST(DateStrings, UtcTextsBecomeTheMachinesLocalTime)
{
    const SYSTEMTIME utc = SystemTimeAt(2024, 7, 15, 12, 30);
    const SYSTEMTIME local = MachineLocal(utc);
    SYSTEMTIME time{};
    ASSERT_TRUE(DateStringToLocalSYSTEMTIME(L"20240715T123000Z", time));
    EXPECT_TRUE(SameTime(local, time));
    ASSERT_TRUE(DateStringToLocalSYSTEMTIME(L"20240715T123000", time));
    EXPECT_TRUE(SameTime(utc, time));  // a local text stays as it is
    ASSERT_TRUE(DateStringToLocalSYSTEMTIME(L"1721046600", time, TRUE));
    EXPECT_TRUE(SameTime(utc, time));  // a Unix time stays in UTC

    FILETIME file{};
    ASSERT_TRUE(DateStringToLocalFILETIME(L"20240715T123000Z", file));
    EXPECT_EQ(Ticks(local), Ticks(file));
    EXPECT_DOUBLE_EQ(Ole(local), DateStringToLocalDouble(L"20240715T123000Z"));
    EXPECT_DOUBLE_EQ(Ole(SystemTimeAt(2024, 7, 15)), DateStringToLocalDouble(L"20240715"));
}

TEST(DateStrings, TextsBecomeLocalTimesOfAZone)
{
    TimeZone plusOne;
    PlusOneHour(plusOne);
    TimeZone europe;
    CentralEurope(europe);
    const struct {
        const wchar_t *text;
        const TimeZone *zone;
        SYSTEMTIME expected;
    } cases[] = {
        {L"20240101T120000Z", &plusOne, SystemTimeAt(2024, 1, 1, 13)},
        {L"20240101T120000", &plusOne, SystemTimeAt(2024, 1, 1, 12)},  // already the zone's time
        {L"20240715T120000Z", &europe, SystemTimeAt(2024, 7, 15, 14)},
        {L"20240115T120000Z", &europe, SystemTimeAt(2024, 1, 15, 13)},
        {L"20240331T010000Z", &europe, SystemTimeAt(2024, 3, 31, 3)},
        {L"20240315", &europe, SystemTimeAt(2024, 3, 15)},
    };
    for (const auto &c : cases) {
        double date = 0.0;
        ASSERT_TRUE(ConvertDateStringToTzDouble(c.text, c.zone, date)) << c.text;
        EXPECT_DOUBLE_EQ(Ole(c.expected), date) << c.text;
    }

    // Without a zone: the machine's offset of now, as Windows applies it to file times.
    FILETIME utc{};
    const SYSTEMTIME noon = SystemTimeAt(2024, 1, 1, 12);
    SystemTimeToFileTime(&noon, &utc);
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    SYSTEMTIME expected{};
    FileTimeToSystemTime(&local, &expected);
    double date = 0.0;
    ASSERT_TRUE(ConvertDateStringToTzDouble(L"20240101T120000Z", nullptr, date));
    EXPECT_DOUBLE_EQ(Ole(expected), date);

    LogCapture log;
    EXPECT_FALSE(ConvertDateStringToTzDouble(nullptr, &plusOne, date));
    EXPECT_EQ(1u, log.Count(Error, L"ConvertDateStringToTzDouble() - invalid date string or timezone object"));
    EXPECT_FALSE(ConvertDateStringToTzDouble(L"2024", &plusOne, date));
    EXPECT_EQ(1u, log.Count(Error, L"ConvertDateStringToTzDouble() - could not convert the date string to a system time"));
}

TEST(DateStrings, ZoneTimesBecomeTheMachinesLocalTime)
{
    TimeZone europe;
    CentralEurope(europe);
    double date = 0.0;
    ASSERT_TRUE(ConvertTzDateStringToLocalDouble(L"20240715T140000", &europe, date));
    EXPECT_DOUBLE_EQ(Ole(MachineLocal(SystemTimeAt(2024, 7, 15, 12))), date);
    ASSERT_TRUE(ConvertTzDateStringToLocalDouble(L"20240715T140000Z", nullptr, date));
    EXPECT_DOUBLE_EQ(Ole(MachineLocal(SystemTimeAt(2024, 7, 15, 14))), date);

    LogCapture log;
    EXPECT_FALSE(ConvertTzDateStringToLocalDouble(L"20240715T140000", nullptr, date));
    EXPECT_EQ(1u, log.Count(Error, L"ConvertTzDateStringToLocalDouble() - missing the required timezone object"));
    EXPECT_FALSE(ConvertTzDateStringToLocalDouble(nullptr, &europe, date));
    EXPECT_EQ(1u, log.Count(Error, L"ConvertTzDateStringToLocalDouble() - invalid date string or timezone object"));

    double local = 0.0;
    ASSERT_TRUE(ConvertTzDoubleToLocalDouble(Ole(SystemTimeAt(2024, 1, 15, 13)), &europe, local));
    EXPECT_DOUBLE_EQ(Ole(MachineLocal(SystemTimeAt(2024, 1, 15, 12))), local);
    ASSERT_TRUE(ConvertTzDoubleToLocalDouble(Ole(SystemTimeAt(2024, 1, 15, 13)), nullptr, local));  // UTC
    EXPECT_DOUBLE_EQ(Ole(MachineLocal(SystemTimeAt(2024, 1, 15, 13))), local);
}

TEST(DateStrings, TextsBecomeUtc)
{
    TimeZone plusOne;
    PlusOneHour(plusOne);
    TimeZone europe;
    CentralEurope(europe);
    const struct {
        const wchar_t *text;
        const TimeZone *zone;
        SYSTEMTIME expected;
    } cases[] = {
        {L"20240101T120000", &plusOne, SystemTimeAt(2024, 1, 1, 11)},
        {L"20240101T120000Z", &plusOne, SystemTimeAt(2024, 1, 1, 12)},
        {L"20240715T140000", &europe, SystemTimeAt(2024, 7, 15, 12)},
        {L"20241027T040000", &europe, SystemTimeAt(2024, 10, 27, 3)},
    };
    for (const auto &c : cases) {
        FILETIME time{};
        ASSERT_TRUE(ConvertDateStringToUTC(c.text, c.zone, &time)) << c.text;
        EXPECT_EQ(Ticks(c.expected), Ticks(time)) << c.text;
    }

    // Without a zone, a local text is the machine's local time.
    SYSTEMTIME wallClock = SystemTimeAt(2024, 7, 15, 14);
    SYSTEMTIME utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &wallClock, &utc));
    FILETIME time{};
    ASSERT_TRUE(ConvertDateStringToUTC(L"20240715T140000", nullptr, &time));
    EXPECT_EQ(Ticks(utc), Ticks(time));

    LogCapture log;
    EXPECT_FALSE(ConvertDateStringToUTC(L"20240715T140000", &europe, nullptr));
    EXPECT_EQ(1u, log.Count(Error, L"ConvertDateStringToUTC() - invalid lpftDate parameter"));
    EXPECT_FALSE(ConvertDateStringToUTC(nullptr, &europe, &time));
    EXPECT_EQ(1u, log.Count(Error, L"ConvertDateStringToUTC() - invalid date string or timezone object"));
    EXPECT_FALSE(ConvertDateStringToUTC(L"20241332T2599", &europe, &time));
}

TEST(DateStrings, RecurringTimesKeepTheirWallClockInTheZone)
{
    TIME_ZONE_INFORMATION plusOne{};
    plusOne.Bias = -60;
    const SYSTEMTIME utc = SystemTimeAt(2024, 7, 15, 12);
    FILETIME in{};
    SystemTimeToFileTime(&utc, &in);
    FILETIME out{};
    ASSERT_TRUE(OOMRecurringApptTimeAdjustment(&in, &out, &plusOne));
    // The machine's wall-clock time, one hour earlier in UTC.
    EXPECT_EQ(Ticks(MachineLocal(utc)) - 3600ULL * Util::kFileTimeUnitsPerSecond, Ticks(out));

    LogCapture log;
    EXPECT_FALSE(OOMRecurringApptTimeAdjustment(nullptr, &out, &plusOne));
    FILETIME huge{0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_FALSE(OOMRecurringApptTimeAdjustment(&huge, &out, &plusOne));
    EXPECT_EQ(1u, log.Count(Error, L"could not convert utc time to system time"));
}

}  // namespace
}  // namespace Korvex::Test
