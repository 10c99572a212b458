// The recurrence pattern without a store: its derived dates, the blob it writes and reads back,
// the reader's answer to damaged blobs (cut, wrong counts, bad fields, a bounded mutation fuzz),
// and the records of single occurrences.
#include <gtest/gtest.h>

#include <windows.h>
#include <mapicode.h>

#include <random>
#include <string>
#include <vector>

#include "Convert/COutlookRecurrenceException.h"
#include "Convert/COutlookRecurrencePattern.h"
#include "Convert/OlkEnums.h"
#include "Convert/RecurrenceBlobWriter.h"
#include "LogCapture.h"
#include "Mapi/Appt.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace recurrence_pattern_test {

using Mapi::COutlookRecurrenceException;
using Mapi::COutlookRecurrencePattern;

// Gives midnight of the date as minutes since 1 January 1601: a FILETIME counts 100 ns steps and
// 600000000 of them make a minute. 1 January 1601 itself gives 0 and each later day adds 1440, so
// a time of day is added as plain minutes: + 540 is 09:00. A date that does not exist fails the
// expectation and yields 0.
ULONG Day(WORD year, WORD month, WORD day)
{
    SYSTEMTIME st{year, month, 0, day, 0, 0, 0, 0};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return static_cast<ULONG>(((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 600000000ULL);
}

// The reverse of Day, for the setters and lookups that take a FILETIME. The first cast keeps the
// low 32 bits and the shift gives the high ones. The product needs the 64-bit cast, as it
// overflows 32 bits from 8 minutes on.
FILETIME Utc(ULONG minutes)
{
    const ULONGLONG ticks = static_cast<ULONGLONG>(minutes) * 600000000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The pattern's protected steps, on an appointment without message; its zone is UTC.
class Probe : public COutlookRecurrencePattern {
public:
    // The base is constructed before the members, so the zone is set in the body, where m_utc
    // already exists. With UTC, the minutes the tests set and the minutes they read back are the
    // same numbers.
    Probe() : COutlookRecurrencePattern(m_appt) { SetOutlookRecurrencePatternTZ(m_utc); }
    using COutlookRecurrencePattern::CalculateFields;
    using COutlookRecurrencePattern::CalculateOccurrenceCount;

    // Feeds the bytes to the reader through a memory stream and hands back its result unchecked,
    // so that tests of damaged blobs can judge it.
    HRESULT Read(const std::vector<BYTE> &bytes)
    {
        IStream *stream = nullptr;
        // TRUE ties the memory to the stream, so the Release below frees both.
        EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
        ULONG written = 0;
        // An empty vector leaves the stream empty, which is how a blob cut to 0 bytes reaches the
        // reader.
        if (!bytes.empty()) {
            stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        }
        LARGE_INTEGER zero{};
        // Write leaves the position at the end; without going back to the start the reader would
        // find no data.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        const HRESULT hr = InitFromRecurrenceStream(stream);
        stream->Release();
        return hr;
    }
    // Writes the fields as they stand, without deriving them again. A pattern built through
    // setters needs CalculateFields first, which Saved does.
    std::vector<BYTE> Blob()
    {
        Mapi::RecurrenceBlobWriter writer;
        EXPECT_EQ(S_OK, BuildRecurrenceBlob(writer));
        return writer.Bytes();
    }
    // Derived fields, then the blob.
    std::vector<BYTE> Saved()
    {
        EXPECT_EQ(S_OK, CalculateFields());
        return Blob();
    }

private:
    // The cast gives the null pointer a type, so that the constructor taking an IMAPIProp is
    // chosen.
    Mapi::Appt m_appt{static_cast<IMAPIProp *>(nullptr), nullptr};
    Mail::TimeZone m_utc{L"UTC"};
};

// Compares two patterns through their getters, usually a written one and the one read back from
// its blob. Writer version and busy status are not compared, so tests that care check them
// separately. A failed ASSERT leaves only this function; the calling test goes on.
void ExpectSameFields(COutlookRecurrencePattern &a, COutlookRecurrencePattern &b)
{
    EXPECT_EQ(a.GetRecurFrequency(), b.GetRecurFrequency());
    EXPECT_EQ(a.GetPatternType(), b.GetPatternType());
    EXPECT_EQ(a.GetCalendarType(), b.GetCalendarType());
    EXPECT_EQ(a.GetFirstDateTime(), b.GetFirstDateTime());
    EXPECT_EQ(a.GetPeriod(), b.GetPeriod());
    EXPECT_EQ(a.GetRegenerate(), b.GetRegenerate());
    EXPECT_EQ(a.GetDayOfWeekMask(), b.GetDayOfWeekMask());
    EXPECT_EQ(a.GetInstance(), b.GetInstance());
    EXPECT_EQ(a.GetDayOfMonth(), b.GetDayOfMonth());
    EXPECT_EQ(a.GetEndType(), b.GetEndType());
    EXPECT_EQ(a.GetOccurrences(), b.GetOccurrences());
    EXPECT_EQ(a.GetFirstDayOfWeek(), b.GetFirstDayOfWeek());
    EXPECT_EQ(a.GetStartDateTime(), b.GetStartDateTime());
    EXPECT_EQ(a.GetEndDate(), b.GetEndDate());
    // A task's blob ends before the times of day, so a task that was read back has none to
    // compare.
    if (!a.GetIsTask()) {
        EXPECT_EQ(a.GetStartTime(), b.GetStartTime());
        EXPECT_EQ(a.GetEndTime(), b.GetEndTime());
    }
    // Must stop here on a difference, because the loop uses the count of a to index both patterns.
    ASSERT_EQ(a.GetExceptionCount(), b.GetExceptionCount());
    for (ULONG i = 0; i < a.GetExceptionCount(); ++i) {
        EXPECT_EQ(a.GetExceptionOriginalDate(i), b.GetExceptionOriginalDate(i));
        COutlookRecurrenceException *x = a.GetException(i);
        COutlookRecurrenceException *y = b.GetException(i);
        // A deleted occurrence has an original date but no record, so null is a valid answer,
        // provided both sides give it. The check also protects the use of y below.
        ASSERT_EQ(x == nullptr, y == nullptr) << i;
        if (x) {
            EXPECT_EQ(x->GetOriginalDateTime(), y->GetOriginalDateTime());
            EXPECT_EQ(x->GetStartDateTime(), y->GetStartDateTime());
            EXPECT_EQ(x->GetEndDateTime(), y->GetEndDateTime());
            EXPECT_EQ(x->GetOverrideFlags(), y->GetOverrideFlags());
            EXPECT_EQ(x->GetSubject(), y->GetSubject());
            EXPECT_EQ(x->GetLocation(), y->GetLocation());
        }
    }
}

// Mon, Wed, Fri from Wednesday 2024-01-03 at 09:00 for an hour, with one occurrence moved (new
// subject and location) and one deleted.
void WeeklySeries(Probe &p, ULONG count)
{
    // Sets only the rule, the times and the count; WeeklyBlob adds the moved and the deleted
    // occurrence.
    p.SetRecurrenceType(Olk::olRecursWeekly);
    // One bit for each weekday, from Sunday = 1 to Saturday = 64: 0x2A = 2 + 8 + 32 is Monday,
    // Wednesday and Friday.
    p.SetDayOfWeekMask(0x2A);
    p.SetStartDateTime(Utc(Day(2024, 1, 3) + 540));
    p.SetEndDateTime(Utc(Day(2024, 1, 3) + 600));
    p.SetOccurrences(count);
}

// Each row sets a rule and a count and expects the start moved to the first real occurrence and
// the end set to the last one.
TEST(RecurrenceDates, DerivedEndDatesAndStarts)
{
    struct Case {
        const char *name;
        void (*set)(Probe &);
        ULONG start;
        ULONG end;
    };
    // In the first two rows the dates run 3, 5, 8, 10, 12, 15, 17, 19 January, so the seventh is
    // the 17th and the eighth the 19th.
    const Case cases[] = {
        {"weekly MWF, 7", [](Probe &p) { WeeklySeries(p, 7); }, Day(2024, 1, 3), Day(2024, 1, 17)},
        {"weekly MWF, 8", [](Probe &p) { WeeklySeries(p, 8); }, Day(2024, 1, 3), Day(2024, 1, 19)},
        {"every weekday from Monday, 10",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursWeekly);
             // 62 = 2 + 4 + 8 + 16 + 32, Monday to Friday. Ten of them from Monday the 1st fill
             // two working weeks and end on Friday the 12th.
             p.SetDayOfWeekMask(62);
             p.SetStartDateTime(Day(2024, 1, 1));
             p.SetOccurrences(10);
         },
         Day(2024, 1, 1), Day(2024, 1, 12)},
        {"weekly weekdays from Saturday moves to Monday",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursWeekly);
             p.SetDayOfWeekMask(62);
             // 6 January 2024 is a Saturday, which the mask lacks, so the one occurrence, and with
             // it start and end, is Monday the 8th.
             p.SetStartDateTime(Day(2024, 1, 6));
             p.SetOccurrences(1);
         },
         Day(2024, 1, 8), Day(2024, 1, 8)},
        {"monthly on the 31st, 3",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthly);
             // A month without the day uses its last day, and that counts: 31 January, 29
             // February, 31 March. The next test shows the other reading of the same rule.
             p.SetDayOfMonth(31);
             p.SetStartDateTime(Day(2024, 1, 31));
             p.SetOccurrences(3);
         },
         Day(2024, 1, 31), Day(2024, 3, 31)},
        {"monthly on the 31st from 15 April starts 30 April",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthly);
             p.SetDayOfMonth(31);
             // April's occurrence is the 30th, still after the 15th, so the series starts there
             // and not in May.
             p.SetStartDateTime(Day(2024, 4, 15));
             p.SetOccurrences(2);
         },
         Day(2024, 4, 30), Day(2024, 5, 31)},
        {"yearly on 29 February, 2",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursYearly);
             p.SetDayOfMonth(29);
             p.SetMonthOfYear(2);
             // The second occurrence falls in a common year and moves to 28 February 2025.
             p.SetStartDateTime(Day(2024, 2, 29));
             p.SetOccurrences(2);
         },
         Day(2024, 2, 29), Day(2025, 2, 28)},
        {"monthly on the last Friday",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthNth);
             p.SetDayOfWeekMask(0x20);
             // Instance 5 means the last one in the month, even where there are only four.
             // January's last Friday, the 26th, is before the start on the 27th, so the series
             // begins on 23 February, the fourth Friday.
             p.SetInstance(5);
             p.SetStartDateTime(Day(2024, 1, 27));
             p.SetOccurrences(2);
         },
         Day(2024, 2, 23), Day(2024, 3, 29)},
        {"monthly on the second weekday",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthNth);
             p.SetDayOfWeekMask(62);
             // The instance counts days that match the mask, not weeks: 1 and 2 January, then 1
             // and 2 February, then Friday 1 and Monday 4 March.
             p.SetInstance(2);
             p.SetStartDateTime(Day(2024, 1, 1));
             p.SetOccurrences(3);
         },
         Day(2024, 1, 2), Day(2024, 3, 4)},
        {"monthly on the fourth weekend day",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthNth);
             // 65 = 1 + 64, Sunday and Saturday. In March 2024 these are the 2nd, 3rd, 9th and
             // 10th, so the fourth is the 10th; in April it is the 14th.
             p.SetDayOfWeekMask(65);
             p.SetInstance(4);
             p.SetStartDateTime(Day(2024, 3, 1));
             p.SetOccurrences(2);
         },
         Day(2024, 3, 10), Day(2024, 4, 14)},
        {"daily every two days, 5",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursDaily);
             // Steps of two days cross the month end: 30 January, then 1, 3, 5 and 7 February.
             p.SetInterval(2);
             p.SetStartDateTime(Day(2024, 1, 30));
             p.SetOccurrences(5);
         },
         Day(2024, 1, 30), Day(2024, 2, 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        c.set(p);
        ASSERT_EQ(S_OK, p.CalculateFields());
        EXPECT_EQ(c.start, p.GetStartDateTime());
        EXPECT_EQ(c.end, p.GetEndDate());
        EXPECT_EQ(c.end, p.GetLastOccurrenceDate());
    }
}

// A day-of-month rule read as the server reads it: months without the day have no occurrence.
TEST(RecurrenceDates, MonthsWithoutTheDayHaveNoOccurrence)
{
    struct Case {
        const char *name;
        void (*set)(Probe &);
        ULONG start;
        ULONG end;
        // 0 where the row does not check the count, as for the series without end.
        ULONG count;
        ULONG period;
        std::vector<ULONG> deleted;  // all of them when few, else the first and the last
        size_t deletedCount;
    };
    const Case cases[] = {
        {"the 31st, three of them",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthly);
             p.SetDayOfMonth(31);
             p.SetStartDateTime(Day(2024, 1, 31));
             // Two months lack the day, so the count grows from 3 to 5: January, February, March,
             // April, May. The occurrences on 29 February and 30 April are then deleted, which
             // leaves the three asked for.
             p.SetOccurrences(3);
         },
         Day(2024, 1, 31), Day(2024, 5, 31), 5, 1, {Day(2024, 2, 29), Day(2024, 4, 30)}, 2},
        {"the 31st every two months from 15 April starts in August",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthly);
             p.SetInterval(2);
             p.SetDayOfMonth(31);
             // The steps go April, June, August. Neither April nor June has a 31st, so the start
             // moves to August; October and December follow, and nothing needs deleting.
             p.SetStartDateTime(Day(2024, 4, 15));
             p.SetEndDate(Day(2024, 12, 31));
         },
         Day(2024, 8, 31), Day(2024, 12, 31), 3, 2, {}, 0},
        {"the 30th without end, up to a hundred years",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthly);
             p.SetDayOfMonth(30);
             // February is the one month without a 30th. One deletion a year from 2024 to 2123
             // makes the 100 expected.
             p.SetStartDateTime(Day(2024, 1, 30));
             p.SetNoEndDate(TRUE);
         },
         Day(2024, 1, 30), COutlookRecurrencePattern::kNoEndDate, 0, 1, {Day(2024, 2, 29), Day(2123, 2, 28)}, 100},
        {"29 February: every four years, 2100 deleted",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursYearly);
             p.SetDayOfMonth(29);
             p.SetMonthOfYear(2);
             // The yearly rule becomes one of 48 months, since the years between have no such day.
             // 2100 is divisible by 4 but is no leap year, so its step lands on 28 February and is
             // deleted; the count is 3 to keep 2096 and 2104.
             p.SetStartDateTime(Day(2096, 2, 29));
             p.SetOccurrences(2);
         },
         Day(2096, 2, 29), Day(2104, 2, 29), 3, 48, {Day(2100, 2, 28)}, 1},
        {"29 February every three years from a common year",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursYearly);
             p.SetInterval(3);
             p.SetDayOfMonth(29);
             p.SetMonthOfYear(2);
             // Steps of 3 years meet leap years every 12 years, hence a period of 144 months. From
             // 2025 the first match is 2028, the next 2040.
             p.SetStartDateTime(Day(2025, 2, 1));
             p.SetOccurrences(2);
         },
         Day(2028, 2, 29), Day(2040, 2, 29), 2, 144, {}, 0},
        {"a day every month has is left alone",
         [](Probe &p) {
             p.SetRecurrenceType(Olk::olRecursMonthly);
             p.SetDayOfMonth(28);
             p.SetStartDateTime(Day(2024, 1, 28));
             p.SetOccurrences(3);
         },
         Day(2024, 1, 28), Day(2024, 3, 28), 3, 1, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        c.set(p);
        // Has to run before CalculateFields: it changes the rule itself, and start, end and count
        // are then derived from the changed rule.
        ASSERT_EQ(S_OK, p.SkipMonthsWithoutTheDay());
        ASSERT_EQ(S_OK, p.CalculateFields());
        EXPECT_EQ(c.start, p.GetStartDateTime());
        EXPECT_EQ(c.end, p.GetEndDate());
        if (c.count) {
            EXPECT_EQ(c.count, p.GetOccurrences());
        }
        EXPECT_EQ(c.period, p.GetPeriod());
        ASSERT_EQ(c.deletedCount, p.GetExceptionCount());
        // A row lists either all deleted dates or just the first and the last; the sizes tell
        // which. The hundred-year row has 2 listed against 100 expected.
        if (c.deletedCount == c.deleted.size()) {
            for (size_t i = 0; i < c.deleted.size(); ++i) {
                EXPECT_EQ(c.deleted[i], p.GetExceptionOriginalDate(static_cast<long>(i)));
            }
        } else {
            EXPECT_EQ(c.deleted.front(), p.GetExceptionOriginalDate(0));
            EXPECT_EQ(c.deleted.back(), p.GetExceptionOriginalDate(static_cast<long>(c.deletedCount - 1)));
        }
        // Those are the month ends the pattern has; none is left.
        const std::vector<ULONG> ends = p.MonthEndOccurrences();
        EXPECT_EQ(c.deletedCount, ends.size());
    }
}

TEST(RecurrenceDates, CountsUpToAnEndDate)
{
    Probe monthly;
    monthly.SetRecurrenceType(Olk::olRecursMonthly);
    monthly.SetDayOfMonth(15);
    monthly.SetStartDateTime(Day(2023, 11, 15));
    ULONG last = 0;
    // Counts 15 November and 15 December; 15 January is past the limit of the 10th. The date of
    // the last one counted comes back in the second argument.
    EXPECT_EQ(2u, monthly.CalculateOccurrenceCount(Day(2024, 1, 10), last));
    EXPECT_EQ(Day(2023, 12, 15), last);

    Probe weekly;
    WeeklySeries(weekly, 8);
    // The end date is inclusive: Friday the 19th is itself an occurrence and stays the last one.
    weekly.SetEndDate(Day(2024, 1, 19));
    ASSERT_EQ(S_OK, weekly.CalculateFields());
    EXPECT_EQ(8u, weekly.GetOccurrences());
    EXPECT_EQ(Day(2024, 1, 19), weekly.GetLastOccurrenceDate());
}

// A series ends by the no-end date at the latest: one starting later is refused before a blob is
// built (its written end would fall before its start); one starting that week still reads back.
TEST(RecurrenceDates, AStartAfterTheNoEndDateIsRefused)
{
    const struct {
        ULONG start;
        HRESULT result;
    } cases[] = {{Day(4500, 12, 25), S_OK}, {Day(4501, 1, 2), MAPI_E_INVALID_PARAMETER}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        Probe p;
        p.SetRecurrenceType(Olk::olRecursWeekly);
        p.SetDayOfWeekMask(0x2A);
        // 25 December 4500 is a Saturday, so the two occurrences fall on Monday the 27th and
        // Wednesday the 29th, still within that year.
        p.SetStartDateTime(c.start);
        p.SetOccurrences(2);
        ASSERT_EQ(c.result, p.CalculateFields());
        if (c.result == S_OK) {
            Probe back;
            ASSERT_EQ(S_OK, back.Read(p.Blob()));
            ExpectSameFields(p, back);
        }
    }
}

TEST(RecurrenceOccurrences, RecordsOfSingleOccurrences)
{
    Probe p;
    p.SetRecurrenceType(Olk::olRecursMonthly);
    p.SetDayOfMonth(31);
    p.SetStartDateTime(Utc(Day(2024, 1, 31) + 600));
    p.SetEndDateTime(Utc(Day(2024, 1, 31) + 660));
    p.SetOccurrences(3);
    ASSERT_EQ(S_OK, p.CalculateFields());

    // Starts at -1, which is neither answer, so the checks show that the call really sets it.
    int deleted = -1;
    // Asking for an occurrence creates its record. The time must be that of the series, 10:00, and
    // the date the one the rule gives: the 31st falls on the 29th in February 2024.
    COutlookRecurrenceException *february = p.GetOccurrence(Utc(Day(2024, 2, 29) + 600), &deleted);
    ASSERT_NE(nullptr, february);
    EXPECT_EQ(0, deleted);
    EXPECT_EQ(Day(2024, 2, 29) + 600, february->GetOriginalDateTime());
    // A second request finds the existing record instead of adding another.
    EXPECT_EQ(february, p.GetOccurrence(Utc(Day(2024, 2, 29) + 600), &deleted));
    // Neither date is an occurrence: February's is the 29th, and the series of three ends in
    // March. Both requests give null and leave the count at 1.
    EXPECT_EQ(nullptr, p.GetOccurrence(Utc(Day(2024, 2, 28) + 600), &deleted));
    EXPECT_EQ(nullptr, p.GetOccurrence(Utc(Day(2024, 4, 30) + 600), &deleted));
    EXPECT_EQ(1u, p.GetExceptionCount());

    COutlookRecurrenceException *march = p.GetOccurrence(Utc(Day(2024, 3, 31) + 600), &deleted);
    ASSERT_NE(nullptr, march);
    march->SetDeleted(TRUE);
    february->SetSubject(L"moved");
    // Turns the deleted flag into a deletion: the date stays in the list while its record is gone.
    // february keeps its record at the same address, so the pointer remains usable; march is not
    // used again.
    ASSERT_EQ(S_OK, p.CalculateFields());
    ASSERT_EQ(2u, p.GetExceptionCount());
    EXPECT_EQ(Day(2024, 2, 29), p.GetExceptionOriginalDate(0));
    EXPECT_EQ(february, p.GetException(0));
    EXPECT_EQ(Day(2024, 3, 31), p.GetExceptionOriginalDate(1));
    EXPECT_EQ(nullptr, p.GetException(1));
    // Null alone does not say why there is no record; the flag set to 1 marks this date as a
    // deleted occurrence.
    EXPECT_EQ(nullptr, p.GetOccurrence(Utc(Day(2024, 3, 31) + 600), &deleted));
    EXPECT_EQ(1, deleted);
    // Indexes out of range, above or below, give null or 0.
    EXPECT_EQ(nullptr, p.GetException(2));
    EXPECT_EQ(0u, p.GetExceptionOriginalDate(-1));
}

// A weekly series with one moved occurrence (non-ASCII texts) and one deleted one, as written.
std::vector<BYTE> WeeklyBlob(Probe &p)
{
    WeeklySeries(p, 8);
    int deleted = 0;
    // The lookups need the original start, 09:00, on dates of the series: Monday the 8th and
    // Friday the 12th. The moved occurrence is earlier and becomes exception 0, the deleted one
    // exception 1.
    COutlookRecurrenceException *moved = p.GetOccurrence(Utc(Day(2024, 1, 8) + 540), &deleted);
    COutlookRecurrenceException *gone = p.GetOccurrence(Utc(Day(2024, 1, 12) + 540), &deleted);
    EXPECT_TRUE(moved && gone);
    moved->SetSubject(L"Planung \u00fcber M\u00e4rz");
    moved->SetLocation(L"Raum \u00c5");
    // Moves it to Tuesday, a day outside the mask, at 10:00 for an hour. The exception's setters
    // take minutes, unlike the lookup, which takes a FILETIME.
    moved->SetStartDateTime(Day(2024, 1, 9) + 600);
    moved->SetEndDateTime(Day(2024, 1, 9) + 660);
    moved->SetBusyStatus(3);
    gone->SetDeleted(TRUE);
    return p.Saved();
}

TEST(RecurrenceBlob, WrittenBlobReadsBackTheSameFields)
{
    Probe written;
    const std::vector<BYTE> blob = WeeklyBlob(written);
    Probe read;
    ASSERT_EQ(S_OK, read.Read(blob));
    EXPECT_TRUE(read.IsLoaded());
    ExpectSameFields(written, read);
    EXPECT_EQ(0x3008u, read.GetWriterVersion());
    EXPECT_EQ(Day(2024, 1, 19), read.GetEndDate());
    COutlookRecurrenceException *moved = read.GetException(0);
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(L"Planung \u00fcber M\u00e4rz", moved->GetSubject());
    EXPECT_EQ(L"Raum \u00c5", moved->GetLocation());
    // ExpectSameFields leaves out the busy status, so it is checked here.
    EXPECT_EQ(3u, moved->GetBusyStatus());
    EXPECT_EQ(nullptr, read.GetException(1));

    // A task's blob ends after the end date.
    Probe task;
    task.SetIsTask(1);
    WeeklySeries(task, 3);
    const std::vector<BYTE> taskBlob = task.Saved();
    Probe taskRead;
    // The reader is told before Read that this is a task; otherwise it would expect the parts that
    // follow the end date.
    taskRead.SetIsTask(1);
    ASSERT_EQ(S_OK, taskRead.Read(taskBlob));
    ExpectSameFields(task, taskRead);
}

// Offsets in the weekly blob (pattern type 1: the mask takes 4 bytes after offset 22).
constexpr size_t kPeriodAt = 14;
// The mask ends at 26; end type, occurrence count and first day of week follow with 4 bytes each,
// 26 + 12 = 38.
constexpr size_t kDeletedCountAt = 38;

// Overwrites 4 bytes in place, lowest byte first as the blob stores them. memcpy copes with any
// alignment; the caller must leave room for 4 bytes at the offset.
void Put32(std::vector<BYTE> &blob, size_t at, ULONG value)
{
    memcpy(blob.data() + at, &value, 4);
}

TEST(RecurrenceBlob, DamagedBlobsAreRefusedNamingTheField)
{
    Probe source;
    const std::vector<BYTE> good = WeeklyBlob(source);
    // The deleted list holds two dates, because a moved occurrence is listed there as well as a
    // deleted one: 38 + 4 + 8 = 50.
    const size_t modifiedCountAt = kDeletedCountAt + 4 + 2 * 4;
    const size_t versionAt = modifiedCountAt + 4 + 4 + 8 + 4;  // after StartDate, EndDate, ReaderVersion2
    // Skips the writer version and the start and end time, 4 bytes each: 70 + 12 = 82. The 2-byte
    // count here is followed by the first exception record.
    const size_t exceptionCountAt = versionAt + 12;
    struct Case {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers; the offset
        // reaches them as an argument.
        void (*damage)(std::vector<BYTE> &, size_t);
        size_t at;
        const wchar_t *line;
    };
    // Counts are checked against each other: 3 modified exceed the 2 deleted, and 2 exceptions do
    // not match the 1 modified. In the exception record, three dates (12 bytes) come before the
    // flags, whose high byte 0x04 makes at least 0x400. The flipped bit makes the second subject
    // length disagree with the first.
    const Case cases[] = {
        {"signature", [](std::vector<BYTE> &b, size_t) { b[0] = 0x05; }, 0, L"invalid: ulSignature"},
        {"weekly period 100", [](std::vector<BYTE> &b, size_t at) { Put32(b, at, 100); }, kPeriodAt,
         L"Weekly recurrence stream format is invalid: m_ulPeriod is 100"},
        {"deleted count 0xFFFFFFFF", [](std::vector<BYTE> &b, size_t at) { Put32(b, at, 0xFFFFFFFF); },
         kDeletedCountAt, L"invalid: ulDeletedInstanceCount"},
        {"zero deleted date", [](std::vector<BYTE> &b, size_t at) { Put32(b, at + 4, 0); }, kDeletedCountAt,
         L"invalid: ulExceptionDate[0]"},
        {"modified above deleted", [](std::vector<BYTE> &b, size_t at) { Put32(b, at, 3); }, modifiedCountAt,
         L"invalid: ulModifiedExceptionCount"},
        {"zero modified date", [](std::vector<BYTE> &b, size_t at) { Put32(b, at + 4, 0); }, modifiedCountAt,
         L"invalid: ulModifiedExceptionDate[0]"},
        {"writer version", [](std::vector<BYTE> &b, size_t at) { Put32(b, at, 0x300A); }, versionAt,
         L"m_ulWriterVersion2 is 300a"},
        {"exception count", [](std::vector<BYTE> &b, size_t at) { b[at] = 2; }, exceptionCountAt,
         L"invalid: wExceptionCount"},
        {"override flags above 0x3FF", [](std::vector<BYTE> &b, size_t at) { b[at + 2 + 12 + 1] = 0x04; },
         exceptionCountAt, L"invalid: Exception wOverrideFlags"},
        {"subject lengths", [](std::vector<BYTE> &b, size_t at) { b[at + 2 + 14 + 2] ^= 0x01; }, exceptionCountAt,
         L"invalid: Exception wSubjectLength2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> blob = good;
        c.damage(blob, c.at);
        // Has to exist before Read, which logs the error. The count of 1 shows that the named
        // field caused the refusal, not a later one.
        LogCapture log;
        Probe p;
        EXPECT_EQ(MAPI_E_CORRUPT_DATA, p.Read(blob));
        EXPECT_FALSE(p.IsLoaded());
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, c.line));
    }
    // Cut at every offset: refused, except right after the last exception record.
    Probe full;
    ASSERT_EQ(S_OK, full.Read(good));
    // Starts at 0, the empty blob, and stops one byte short of the whole, which was read just
    // above.
    for (size_t size = 0; size < good.size(); ++size) {
        Probe p;
        const HRESULT hr = p.Read(std::vector<BYTE>(good.begin(), good.begin() + static_cast<long>(size)));
        if (hr == S_OK) {
            // Only the blob without its extended part reads: texts stay empty.
            COutlookRecurrenceException *moved = p.GetException(0);
            ASSERT_NE(nullptr, moved) << size;
            EXPECT_TRUE(moved->GetSubject().empty());
            EXPECT_TRUE(moved->GetLocation().empty());
        } else {
            EXPECT_EQ(MAPI_E_CORRUPT_DATA, hr) << size;
        }
    }
    // A reserved block that is not 0.
    std::vector<BYTE> reserved = good;
    Put32(reserved, reserved.size() - 4, 7);
    Probe p;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, p.Read(reserved));
}

TEST(RecurrenceBlob, PeriodsByFrequency)
{
    struct Case {
        WORD frequency;
        ULONG period;
        bool valid;
    };
    // A daily period is in minutes: 1438560 is 999 days and accepted, 1440000 is 1000 days and
    // refused, 1441 is no whole number of days. Weekly periods end at 99. Yearly ones are in
    // months and must be multiples of 12, so 24 passes and 13 does not.
    const Case cases[] = {
        {0x200A, 1, true},      {0x200A, 1438560, true}, {0x200A, 1440000, false}, {0x200A, 1441, false},
        {0x200B, 99, true},     {0x200B, 100, false},    {0x200C, 99, true},       {0x200D, 24, true},
        {0x200D, 13, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.period);
        Probe p;
        p.SetRecurrenceType(Olk::olRecursDaily);
        p.SetStartDateTime(Day(2024, 1, 1));
        p.SetOccurrences(2);
        std::vector<BYTE> blob = p.Saved();
        // The frequency follows two 2-byte versions. It and the period lie before the part that
        // depends on the pattern type, so both offsets also hold for this daily blob.
        memcpy(blob.data() + 4, &c.frequency, 2);
        Put32(blob, kPeriodAt, c.period);
        LogCapture log;
        Probe read;
        const HRESULT hr = read.Read(blob);
        EXPECT_EQ(c.valid ? S_OK : MAPI_E_CORRUPT_DATA, hr);
        if (c.frequency == 0x200A && c.period == 1440000) {
            EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Daily recurrence stream format is invalid: m_ulPeriod is 1440000"));
        }
    }
}

TEST(RecurrenceBlob, ChangeHighlightsOfAnotherWriterReadAndAreNotWritten)
{
    Probe source;
    std::vector<BYTE> blob = WeeklyBlob(source);
    // Rewrite as writer version 0x3009: each extended record gets a highlight block of 8 bytes.
    Probe layout;
    ASSERT_EQ(S_OK, layout.Read(blob));
    const size_t versionAt = kDeletedCountAt + 4 + 8 + 4 + 4 + 4 + 4 + 4;
    Put32(blob, versionAt, 0x3009);
    // The first extended record starts after ReservedBlock1Size (the base record is 14 + subject
    // + busy + location bytes long).
    const COutlookRecurrenceException *moved = layout.GetException(0);
    // Two lengths of 2 bytes, then the text at one byte per character in the base record: 4 + 17 =
    // 21. The location takes 4 + 6 = 10.
    const size_t subjectBytes = 4 + moved->GetSubject().size();
    const size_t locationBytes = 4 + moved->GetLocation().size();
    // Writer version 4, times 8, exception count 2, fixed record part 14, subject, busy status 4,
    // location, reserved size 4: 70 + 4 + 8 + 2 + 14 + 21 + 4 + 10 + 4 = 137.
    const size_t firstExtended = versionAt + 4 + 8 + 2 + 14 + subjectBytes + 4 + locationBytes + 4;
    // The leading size of 8 does not include its own 4 bytes, so the block adds 12 bytes to the
    // blob.
    const BYTE highlight[] = {8, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    blob.insert(blob.begin() + static_cast<long>(firstExtended), std::begin(highlight), std::end(highlight));
    Probe other;
    ASSERT_EQ(S_OK, other.Read(blob));
    EXPECT_EQ(0x3009u, other.GetWriterVersion());
    ASSERT_NE(nullptr, other.GetException(0));
    EXPECT_EQ(moved->GetSubject(), other.GetException(0)->GetSubject());

    // Writing goes back to version 0x3008, which has no highlight block, so the result is shorter
    // by exactly the 12 inserted bytes.
    const std::vector<BYTE> rewritten = other.Saved();
    EXPECT_EQ(0x3008u, other.GetWriterVersion());
    EXPECT_EQ(blob.size() - sizeof(highlight), rewritten.size());
    Probe again;
    ASSERT_EQ(S_OK, again.Read(rewritten));
    ExpectSameFields(other, again);

    // A highlight block below 4 bytes is refused.
    blob[firstExtended] = 3;
    Probe small;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, small.Read(blob));
    // A size far beyond the end of the blob must be refused as well.
    Put32(blob, firstExtended, 1024 * 1024);
    Probe large;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, large.Read(blob));
}

TEST(RecurrenceBlob, MutatedBlobsReadOrFailCleanlyAndRoundTrip)
{
    std::vector<std::vector<BYTE>> seeds;
    Probe appt;
    seeds.push_back(WeeklyBlob(appt));
    Probe task;
    task.SetIsTask(1);
    WeeklySeries(task, 5);
    seeds.push_back(task.Saved());
    // mt19937 gives the same numbers for the same seed, so a failing round can be repeated from
    // the seed and its number.
    std::mt19937 random(TestSeed(50));
    int readable = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool isTask = round % 2 == 1;
        std::vector<BYTE> blob = seeds[isTask ? 1 : 0];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % blob.size();
            switch (random() % 3) {
            case 0:
                blob[at] = static_cast<BYTE>(random());
                break;
            case 1:
                blob[at] ^= static_cast<BYTE>(1u << (random() % 8));
                break;
            default:
                // Cuts the blob at a random offset; offset 0 empties it.
                blob.resize(at);
                break;
            }
            // Another edit would take the remainder by a size of 0. The empty blob still goes to
            // the reader.
            if (blob.empty()) {
                break;
            }
        }
        Probe p;
        p.SetIsTask(isTask);
        const HRESULT hr = p.Read(blob);
        ASSERT_TRUE(hr == S_OK || hr == MAPI_E_CORRUPT_DATA || hr == E_OUTOFMEMORY) << round;
        if (hr != S_OK) {
            continue;
        }
        ++readable;
        // A blob can be readable and still describe a series whose dates cannot be derived, such
        // as one starting after the no-end date.
        if (FAILED(p.CalculateFields())) {
            continue;
        }
        // Whatever was read and derived must be written in a form the reader accepts, even if the
        // fields came from damaged bytes. Blob is enough here, as CalculateFields has just run.
        std::vector<BYTE> saved = p.Blob();
        Probe back;
        back.SetIsTask(isTask);
        ASSERT_EQ(S_OK, back.Read(saved)) << round;
        ExpectSameFields(p, back);
        EXPECT_NE(0u, p.GetEndDate()) << round;
    }
    // Without this the test would also pass if nearly every mutation were refused and the round
    // trip hardly ran. It counts successful reads, including those where CalculateFields then
    // failed.
    EXPECT_GT(readable, 100);
}

}  // namespace recurrence_pattern_test
}  // namespace Korvex::Test
