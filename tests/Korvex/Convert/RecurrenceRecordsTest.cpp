// A new recurrence pattern and exception record: their initial state, the zone they convert in and
// the override bits of the record's setters.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Convert/COutlookRecurrenceException.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Mapi/Appt.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Test {
namespace recurrence_records_test {

using Mapi::COutlookRecurrenceException;

TEST(RecurrencePattern, ANewPatternHasNoRuleAndTheMachinesZone)
{
    Mapi::Appt appt(static_cast<IMAPIProp *>(nullptr), nullptr);
    Mapi::COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
    EXPECT_EQ(0xFFFF, pattern.GetPatternType());
    EXPECT_EQ(0x3008u, pattern.GetWriterVersion());
    EXPECT_EQ(0u, pattern.GetDayOfWeekMask());
    EXPECT_EQ(0u, pattern.GetMonthOfYear());
    EXPECT_EQ(0u, pattern.GetDayOfMonth());
    EXPECT_EQ(0u, pattern.GetStartTime());
    EXPECT_EQ(0u, pattern.GetEndType());
    EXPECT_EQ(0, pattern.GetIsTask());
    pattern.SetIsTask(1);
    EXPECT_EQ(1, pattern.GetIsTask());

    TIME_ZONE_INFORMATION machine{};
    GetTimeZoneInformation(&machine);
    const Mail::TimeZone &zone = pattern.GetRefOutlookRecurrencePatternTZ();
    EXPECT_EQ(-machine.Bias, zone.GetStandardOffset());
    EXPECT_EQ(std::wstring(machine.StandardName), zone.GetId() ? zone.GetId() : L"");

    pattern.SetNoEndDate(TRUE);
    EXPECT_EQ(0x2023u, pattern.GetEndType());
    EXPECT_EQ(0x5AE980DFu, pattern.GetEndDate());
    pattern.SetNoEndDate(FALSE);
    EXPECT_EQ(0x2021u, pattern.GetEndType());
    // The pattern's clearing is its appointment's: an empty one fails.
    EXPECT_EQ(E_FAIL, pattern.ClearRecurrencePattern());
}

TEST(RecurrenceException, SettersMarkTheirOverrideBits)
{
    COutlookRecurrenceException record(nullptr);
    EXPECT_EQ(nullptr, record.GetTZ());
    EXPECT_EQ(0, record.GetDeleted());
    EXPECT_EQ(0, record.GetOverrideFlags());
    EXPECT_TRUE(record.GetSubject().empty());
    EXPECT_TRUE(record.GetLocation().empty());
    record.SetEndDateTime(12345ul);
    EXPECT_EQ(12345u, record.GetEndDateTime());
    EXPECT_EQ(0, record.GetOverrideFlags());

    struct Case {
        void (*set)(COutlookRecurrenceException &);
        WORD bit;
    };
    const Case cases[] = {
        {[](COutlookRecurrenceException &r) { r.SetSubject(L"s"); }, 0x1},
        {[](COutlookRecurrenceException &r) { r.SetMeetingType(3); }, 0x2},
        {[](COutlookRecurrenceException &r) { r.SetReminder(TRUE); }, 0x8},
        {[](COutlookRecurrenceException &r) { r.SetLocation(L"l"); }, 0x10},
        {[](COutlookRecurrenceException &r) { r.SetBusyStatus(2); }, 0x20},
        {[](COutlookRecurrenceException &r) { r.SetAllDay(TRUE); }, 0x80},
    };
    WORD all = 0;
    for (const Case &c : cases) {
        COutlookRecurrenceException alone(nullptr);
        c.set(alone);
        EXPECT_EQ(c.bit, alone.GetOverrideFlags());
        c.set(record);
        all |= c.bit;
        EXPECT_EQ(all, record.GetOverrideFlags());
    }
}

TEST(RecurrenceException, TimesAreMinutesOfTheRecordsZone)
{
    Mail::TimeZone zone(L"Asia/Kolkata");
    zone.SetStandardOffset(330);
    zone.SetDaylightOffset(330);
    COutlookRecurrenceException record(&zone);
    SYSTEMTIME st{2024, 6, 0, 3, 9, 0, 30, 0};
    FILETIME utc{};
    SystemTimeToFileTime(&st, &utc);
    record.SetStartDateTime(utc);
    record.SetEndDateTime(utc);
    SYSTEMTIME local{2024, 6, 0, 3, 14, 30, 0, 0};
    FILETIME expected{};
    SystemTimeToFileTime(&local, &expected);
    const ULONGLONG minutes = ((static_cast<ULONGLONG>(expected.dwHighDateTime) << 32) | expected.dwLowDateTime) / 600000000ULL;
    EXPECT_EQ(minutes, record.GetStartDateTime());
    EXPECT_EQ(minutes, record.GetEndDateTime());
    EXPECT_EQ(0, record.GetOverrideFlags());
}

}  // namespace recurrence_records_test
}  // namespace Korvex::Test
