// The recurrence pattern's date arithmetic (the derived fields computed before a save) and its
// occurrences: finding, creating and listing the records of modified and deleted occurrences.
// Calendar days come from the real month lengths; a day a month lacks (the 31st, 29 February)
// becomes that month's last day, so no calculation yields an impossible date. Weeks start on the
// pattern's first day of the week; the n-th of a set of weekdays is the n-th matching day.
#include "Convert/COutlookRecurrencePattern.h"

#include <mapicode.h>

#include <algorithm>
#include <iterator>
#include <numeric>

#include "Convert/COutlookRecurrenceException.h"
#include "Convert/ZoneFileTime.h"
#include "Environment/OutlookEnvironment.h"

namespace Korvex::Mapi {

namespace {

// Dates are minutes since 1 January 1601, the start of FILETIME, and become SYSTEMTIME where
// calendar rules matter. CalculateFields checks the input, moves the start onto an occurrence, and
// then derives the first-date-time and the end or the count from that start, so its steps cannot
// be reordered. Occurrences live in three lists: m_ExceptionDates has the days of deleted and
// modified ones, while m_ModifiedExceptionDates and the owned records in
// m_ModifiedExceptionsDetails run in parallel by index. The lookups are binary searches, so the
// lists are sorted first and insertions keep the order.
constexpr ULONG kDay = 1440;
constexpr ULONG kWeek = 10080;
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;
// The first month counted by the first-date-time: January 1601, as 12 × year + month.
constexpr long kFirstMonth = 12 * 1601 + 1;

// Returns 0 for a date that cannot be converted, and callers treat 0 as no date. Seconds are cut
// off, and a result beyond 32 bits is held at the maximum.
ULONG Minutes(const SYSTEMTIME &day)
{
    FILETIME ft{};
    if (!SystemTimeToFileTime(&day, &ft)) {
        return 0;
    }
    const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<ULONG>(std::min<ULONGLONG>(ticks / kTicksPerMinute, 0xFFFFFFFFULL));
}

// The conversion also fills in wDayOfWeek, which the mask and week functions depend on: 1440 gives
// Tuesday, 2 January 1601.
SYSTEMTIME DayOf(ULONG minutes)
{
    const ULONGLONG ticks = static_cast<ULONGLONG>(minutes) * kTicksPerMinute;
    const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

// A month outside 1 to 12 yields 31, so the table is not indexed out of range. Century years are
// leap years only if divisible by 400: February has 28 days in 1900 and 29 in 2000.
WORD DaysInMonth(int year, int month)
{
    static const WORD lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 31;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return static_cast<WORD>(lengths[month - 1] + (month == 2 && leap ? 1 : 0));
}

// The day (kept to its month's length) with its day of week filled in.
SYSTEMTIME Normalised(SYSTEMTIME day)
{
    // The day is limited first because SystemTimeToFileTime refuses dates that do not exist: 31
    // April becomes 30 April. The trip through minutes then supplies the day of the week. If it
    // yields 0, the date is returned with the weekday it came with.
    day.wDay = std::min<WORD>(std::max<WORD>(day.wDay, 1), DaysInMonth(day.wYear, day.wMonth));
    const ULONG minutes = Minutes(day);
    return minutes ? DayOf(minutes) : day;
}

// Goes through minutes, so month and year boundaries need no special handling and the time of day
// is kept to the minute. Signed 64-bit arithmetic lets a step before 1601 be held at 0 and not
// wrap around.
SYSTEMTIME AddDays(const SYSTEMTIME &day, long days)
{
    const long long minutes = static_cast<long long>(Minutes(day)) + static_cast<long long>(days) * kDay;
    return DayOf(static_cast<ULONG>(std::clamp<long long>(minutes, 0, 0xFFFFFFFFLL)));
}

// The first of the month the given number of months away (negative: back).
SYSTEMTIME AddMonths(const SYSTEMTIME &day, long long months)
{
    // Months are counted from zero so that division and remainder give year and month. November
    // 2024 plus 3 is 2024 * 12 + 10 + 3 = 24301, which is year 2025, remainder 1: February. The
    // time of day is not carried over.
    const long long index = static_cast<long long>(day.wYear) * 12 + (day.wMonth - 1) + months;
    SYSTEMTIME result{};
    result.wYear = static_cast<WORD>(std::clamp<long long>(index / 12, 1601, 30827));
    result.wMonth = static_cast<WORD>(index % 12 + 1);
    result.wDay = 1;
    return Normalised(result);
}

// How many days the date lies after the first day of its week, 0 to 6. With Monday (1) first,
// Sunday (0) gives -1 and so 6.
long DayOfWeekOffset(const SYSTEMTIME &day, ULONG firstDay)
{
    const long d = static_cast<long>(day.wDayOfWeek) - static_cast<long>(firstDay);
    return d < 0 ? d + 7 : d;
}

}  // namespace

// A pattern without its own first weekday takes the environment's setting, so this call can change
// the pattern. A loaded pattern keeps the stored day.
ULONG COutlookRecurrencePattern::FirstDay()
{
    if (!m_bOwnFirstDayOfWeek) {
        SetFirstDayOfWeek(Util::GetFirstDayOfWeek());
    }
    return m_ulFirstDayOfWeek;
}

// Sunday is bit 0, so Wednesday (3) gives 8. The date must have its day of week filled in, as
// DayOf and Normalised do.
ULONG COutlookRecurrencePattern::GetWeekDayMask(const SYSTEMTIME &day) const
{
    return 1u << (day.wDayOfWeek % 7);
}

BOOL COutlookRecurrencePattern::CheckWeekDayMask(const SYSTEMTIME &day) const
{
    return (m_ulWeekDayMask & GetWeekDayMask(day)) ? TRUE : FALSE;
}

void COutlookRecurrencePattern::NextDate(SYSTEMTIME &day)
{
    day = AddDays(day, 1);
}

// The wanted day is limited to the next month's length, and the shortened day is what the next
// call starts from: 31 January 2023 gives 28 February and then 28 March. MonthOccurrence counts
// from a fixed date instead, so there a short month does not affect later ones.
void COutlookRecurrencePattern::NextMonth(SYSTEMTIME &day)
{
    const WORD wanted = day.wDay;
    day = AddMonths(day, 1);
    day.wDay = wanted;
    day = Normalised(day);
}

// A date already on the first weekday stays put, whereas NextFirstDOW moves such a date a full
// week on. With Monday first, a Wednesday goes back 2 days here and forward 5 there.
void COutlookRecurrencePattern::FirstDOW(SYSTEMTIME &day)
{
    day = AddDays(day, -DayOfWeekOffset(day, FirstDay()));
}

void COutlookRecurrencePattern::NextFirstDOW(SYSTEMTIME &day)
{
    day = AddDays(day, 7 - DayOfWeekOffset(day, FirstDay()));
}

ULONG COutlookRecurrencePattern::CalculateWeeklyOccurrencesByMask() const
{
    ULONG count = 0;
    for (int bit = 0; bit < 7; ++bit) {
        count += (m_ulWeekDayMask >> bit) & 1;
    }
    return count;
}

// Counts the mask's days together, not each weekday by itself. With Monday to Friday (62) and
// instance 2 in a month that begins on a Saturday, the 3rd is the first match and the 4th the
// result. An instance of 0 is treated as 1.
void COutlookRecurrencePattern::CalculateMonthNthOccurence(SYSTEMTIME &day)
{
    day.wDay = 1;
    day = Normalised(day);
    // Without a weekday in the mask neither loop below would end, so the first of the month is
    // returned.
    if (!(m_ulWeekDayMask & 0x7F)) {
        return;
    }
    // An instance of 5 or more means the last match, found by walking back from the month's end.
    // That takes at most six steps, since seven days in a row include every weekday.
    if (m_ulMonthOccurence >= 5) {
        day.wDay = DaysInMonth(day.wYear, day.wMonth);
        day = Normalised(day);
        while (!CheckWeekDayMask(day)) {
            day = AddDays(day, -1);
        }
        return;
    }
    // The n-th day of the month that is in the mask (every mask day comes at least four times).
    for (ULONG matches = CheckWeekDayMask(day) ? 1 : 0; matches < std::max<ULONG>(m_ulMonthOccurence, 1);) {
        NextDate(day);
        matches += CheckWeekDayMask(day) ? 1 : 0;
    }
}

// Gives the rule's date the stated number of months from a fixed date. For day 31 counted from 31
// January, one month gives the last day of February and two months give 31 March. If
// m_ulDayOfMonth is 0, the day of from is used.
SYSTEMTIME COutlookRecurrencePattern::MonthOccurrence(const SYSTEMTIME &from, long months)
{
    SYSTEMTIME day = AddMonths(from, months);
    if (HasDayOfMonth()) {
        day.wDay = static_cast<WORD>(m_ulDayOfMonth ? std::min<ULONG>(m_ulDayOfMonth, 31) : from.wDay);
        return Normalised(day);
    }
    CalculateMonthNthOccurence(day);
    return day;
}

// Walks from day to the end of its week and counts the days in the mask. A count above 0 stops
// after that many matches; a count of 0 stops after the date in limit, which is included. On
// return day is the last match, or unchanged if there was none, and limit is the day after the
// last one examined.
ULONG COutlookRecurrencePattern::CalculateWeeklyOccurrences(SYSTEMTIME &day, ULONG count, SYSTEMTIME &limit)
{
    const ULONG firstDay = FirstDay();
    const long offset = static_cast<long>(day.wDayOfWeek) - static_cast<long>(firstDay);
    // The days left in the week, including the given one. With Monday first, Wednesday has offset
    // 2 and 5 days left; Sunday has offset -1 and 1 day left.
    const long length = offset >= 0 ? 7 - offset : -offset;
    const bool byDate = count == 0;
    long long left = count;
    if (byDate) {
        // Both ends count, so the same day gives 1. A limit one day earlier gives 0, and nothing
        // is walked.
        left = (static_cast<long long>(Minutes(limit)) - Minutes(day)) / kDay + 1;
    }
    ULONG matches = 0;
    SYSTEMTIME walk = day;
    for (long i = 0; i < length && left > 0; ++i) {
        if (CheckWeekDayMask(walk)) {
            ++matches;
            day = walk;
            if (!byDate) {
                --left;
            }
        }
        if (byDate) {
            --left;
        }
        NextDate(walk);
    }
    // When the week was walked to its end, this is the first day of the next week, from which
    // CalculateEndDate continues.
    limit = walk;
    return matches;
}

// Refuses what cannot be repaired and fills in the rest from the start date, so it changes the
// pattern. It must run before the calculations, which rely on a usable mask, day and month.
HRESULT COutlookRecurrencePattern::CheckInput()
{
    if (m_wRecurFrequency < kDaily || m_wRecurFrequency > kYearly || m_wPatternType == kNoPattern || !m_ulStartDate) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // A series starting after the no-end date has no end the blob can hold: the written end would
    // fall before the start, and the reader refuses that.
    if (m_ulStartDate > kNoEndDate) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // Times the reader would refuse: a start past the day's end, an end before the start.
    m_ulStartTime = std::min<ULONG>(m_ulStartTime, kDay);
    m_ulEndTime = std::max(m_ulEndTime, m_ulStartTime);
    const SYSTEMTIME start = DayOf(m_ulStartDate);
    // These are the types that store a weekday mask. An empty one would match no day, so the
    // start's own weekday is used.
    if ((m_wPatternType == 1 || m_wPatternType == 3 || m_wPatternType == 11) && !(m_ulWeekDayMask & 0x7F)) {
        m_ulWeekDayMask = GetWeekDayMask(start);
    }
    if (m_wPatternType == kPatternMonth) {
        if (!m_ulDayOfMonth) {
            m_ulDayOfMonth = start.wDay;
        }
        if (m_wRecurFrequency == kYearly && !m_ulMonthOfYear) {
            m_ulMonthOfYear = start.wMonth;
        }
    }
    // Also replaces a month outside 1 to 12, whatever the pattern type. CalculateStartDate takes
    // the distance to this month from the start's month.
    if (m_wRecurFrequency == kYearly && (m_ulMonthOfYear < 1 || m_ulMonthOfYear > 12)) {
        m_ulMonthOfYear = start.wMonth;
    }
    return S_OK;
}

// Moves the start to the rule's first occurrence on or after it; a daily start is left alone. The
// later calculations count whole periods from m_ulStartDate and would be off if it were not an
// occurrence itself.
HRESULT COutlookRecurrencePattern::CalculateStartDate()
{
    const SYSTEMTIME start = DayOf(m_ulStartDate);
    SYSTEMTIME day = start;
    switch (m_wRecurFrequency) {
    case kWeekly:
        for (int i = 0; i < 7 && !CheckWeekDayMask(day); ++i) {
            NextDate(day);
        }
        break;
    case kMonthly:
        if (HasDayOfMonth()) {
            // For day 15, a start on 20 March moves to 15 April and a start on 10 March to 15
            // March. The search advances by one month, not by the rule's period, because the
            // series has not begun yet.
            day = MonthOccurrence(start, start.wDay > m_ulDayOfMonth ? 1 : 0);
        } else {
            day = MonthOccurrence(start, 0);
            if (day.wDay < start.wDay) {
                day = MonthOccurrence(start, 1);
            }
        }
        break;
    case kYearly: {
        // The occurrence of the pattern's month in the start's year, or else in the next year.
        const long toMonth = static_cast<long>(m_ulMonthOfYear) - start.wMonth;
        // The distance may be negative. For a start in May 2024 and a rule for March it is -2;
        // March 2024 lies before the start, so -2 + 12 leads to March 2025.
        day = MonthOccurrence(start, toMonth);
        if (Minutes(day) < m_ulStartDate) {
            day = MonthOccurrence(start, toMonth + 12);
        }
        break;
    }
    default:
        break;
    }
    const ULONG minutes = Minutes(day);
    if (minutes) {
        m_ulStartDate = minutes;
    }
    return S_OK;
}

// Reduces the start to its offset within one period counted from 1601, so that each occurrence
// period lies a whole number of periods after it. A daily start at 14400 with a period of 4320
// gives 1440, and 14400 - 1440 is three periods.
HRESULT COutlookRecurrencePattern::CalculateFirstDateTime()
{
    const ULONG start = m_ulStartDate;
    const SYSTEMTIME day = DayOf(start);
    switch (m_wRecurFrequency) {
    case kDaily:
        m_ulFirstDateTime = m_wPatternType == kPatternWeek ? 0 : start % SafePeriod();
        break;
    case kWeekly: {
        const ULONG back = static_cast<ULONG>(DayOfWeekOffset(day, FirstDay())) * kDay;
        // Goes back to the first day of the start's week before taking the remainder, so the
        // weekday of the start plays no part. The minimum keeps a start in the first days of 1601
        // from wrapping below zero.
        m_ulFirstDateTime = (start - std::min(back, start)) % (SafePeriod() * kWeek);
        break;
    }
    case kMonthly:
    case kYearly: {
        // Whole months since January 1601, reduced by the period. March 2024 is month 5078; with a
        // period of 5 the remainder is 3, so the result is 1 April 1601, or 129600 minutes.
        const long k = (12 * static_cast<long>(day.wYear) + day.wMonth - kFirstMonth) % static_cast<long>(SafePeriod());
        SYSTEMTIME first{};
        first.wYear = static_cast<WORD>(1601 + k / 12);
        first.wMonth = static_cast<WORD>(1 + k % 12);
        first.wDay = 1;
        m_ulFirstDateTime = Minutes(first);
        break;
    }
    default:
        m_ulFirstDateTime = 0;
        break;
    }
    return S_OK;
}

// Finds the date of the last occurrence when the number of occurrences is given; a count of 0 is
// treated as 1. The start must already be an occurrence. An end of 0 or past kNoEndDate becomes
// kNoEndDate.
HRESULT COutlookRecurrencePattern::CalculateEndDate()
{
    const ULONG count = std::max<ULONG>(m_ulOccurrenceCount, 1);
    const SYSTEMTIME start = DayOf(m_ulStartDate);
    ULONG end = m_ulStartDate;
    if (m_wRecurFrequency == kDaily && m_wPatternType == kPatternDay) {
        const ULONGLONG last = m_ulStartDate + static_cast<ULONGLONG>(count - 1) * SafePeriod();
        end = static_cast<ULONG>(std::min<ULONGLONG>(last, kNoEndDate));
    } else if (IsWeekly()) {
        const ULONG perWeek = CalculateWeeklyOccurrencesByMask();
        // A daily rule that works by weekdays runs every week. Its stored period is not a number
        // of weeks, so 1 is used.
        const ULONG period = m_wRecurFrequency == kDaily ? 1 : SafePeriod();
        SYSTEMTIME day = start;
        SYSTEMTIME next{};
        const ULONG first = perWeek ? CalculateWeeklyOccurrences(day, count, next) : 0;
        if (first >= count || !perWeek) {
            end = Minutes(day);
        } else {
            ULONG rest = count - first;
            ULONG weeks = rest / perWeek;
            rest %= perWeek;
            // When the rest fills whole weeks exactly, the last of them is still walked day by
            // day, because the end is its last match and not its last day.
            if (rest == 0) {
                --weeks;
                rest = perWeek;
            }
            // Skips the idle weeks and the full ones. For Monday to Friday, weekly, Monday first,
            // starting on a Wednesday with count 10: the first week gives 3, the remaining 7 are
            // one full week and 2 days, skip is 1, and the walk from that Monday ends on Tuesday.
            const ULONGLONG skip = (static_cast<ULONGLONG>(weeks) + 1) * period - 1;
            SYSTEMTIME week = AddDays(next, static_cast<long>(std::min<ULONGLONG>(skip * 7, 0x7FFFFFFF)));
            SYSTEMTIME after{};
            CalculateWeeklyOccurrences(week, rest, after);
            end = Minutes(week);
        }
    } else if (m_wRecurFrequency == kMonthly || m_wRecurFrequency == kYearly) {
        const ULONGLONG months = static_cast<ULONGLONG>(count - 1) * SafePeriod();
        end = Minutes(MonthOccurrence(start, static_cast<long>(std::min<ULONGLONG>(months, 12 * 3000))));
    }
    if (!end || end > kNoEndDate) {
        end = kNoEndDate;
    }
    m_ulEndDate = end;
    m_ulLastOccurrenceDate = end;
    return S_OK;
}

// Counts the occurrences from the start to endDate, both included, and sets lastDate to the latest
// of them. GetOccurrence relies on lastDate to test whether a day belongs to the rule. The series'
// own end is not considered here.
ULONG COutlookRecurrencePattern::CalculateOccurrenceCount(ULONG endDate, ULONG &lastDate)
{
    const ULONG start = m_ulStartDate;
    lastDate = start;
    if (endDate < start) {
        return 0;
    }
    const SYSTEMTIME startDay = DayOf(start);
    if (m_wRecurFrequency == kDaily && m_wPatternType == kPatternDay) {
        // With a three-day period and an end ten days after the start there are 3 steps, so 4
        // occurrences, the last on day 9.
        const ULONG steps = (endDate - start) / SafePeriod();
        lastDate = start + steps * SafePeriod();
        return steps + 1;
    }
    if (IsWeekly()) {
        const ULONG perWeek = CalculateWeeklyOccurrencesByMask();
        const ULONG period = m_wRecurFrequency == kDaily ? 1 : SafePeriod();
        const SYSTEMTIME endDay = DayOf(endDate);
        SYSTEMTIME weekA = startDay;
        FirstDOW(weekA);
        SYSTEMTIME weekB = endDay;
        FirstDOW(weekB);
        // Both dates are moved to the start of their week, so the division counts whole periods
        // between weeks, whatever the weekdays.
        const ULONG weeks = (Minutes(weekB) - Minutes(weekA)) / (period * kWeek);
        // The first week, up to its end or the end date.
        SYSTEMTIME nextWeek = startDay;
        NextFirstDOW(nextWeek);
        SYSTEMTIME limit = Minutes(endDay) < Minutes(nextWeek) ? endDay : nextWeek;
        SYSTEMTIME first = startDay;
        const ULONG firstCount = CalculateWeeklyOccurrences(first, 0, limit);
        if (weeks == 0) {
            lastDate = Minutes(first);
            return firstCount;
        }
        // The start of the last week in which the rule is active, which can lie before endDate's
        // own week if the rule skips weeks.
        SYSTEMTIME lastWeek = AddDays(weekA, static_cast<long>(std::min<ULONGLONG>(
                                                 static_cast<ULONGLONG>(weeks) * period * 7, 0x7FFFFFFF)));
        SYSTEMTIME lastMatch = lastWeek;
        SYSTEMTIME until = endDay;
        const ULONG lastCount = CalculateWeeklyOccurrences(lastMatch, 0, until);
        if (lastCount) {
            lastDate = Minutes(lastMatch);
        } else {
            // The last active week has no match up to endDate, so the latest occurrence is in the
            // active week before it. Six days later is that week's last day, which makes the walk
            // cover all of it.
            SYSTEMTIME before = AddDays(lastWeek, -7 * static_cast<long>(period));
            SYSTEMTIME weekEnd = AddDays(before, 6);
            CalculateWeeklyOccurrences(before, 0, weekEnd);
            lastDate = Minutes(before);
        }
        // Adds the partial first and last weeks to the full ones between. Monday to Friday from a
        // Wednesday to the Tuesday two calendar weeks later gives 1 * 5 + 3 + 2 = 10, the inverse
        // of the example in CalculateEndDate.
        return (weeks - 1) * perWeek + firstCount + lastCount;
    }
    if (m_wRecurFrequency == kMonthly || m_wRecurFrequency == kYearly) {
        const SYSTEMTIME endDay = DayOf(endDate);
        const long months = (static_cast<long>(endDay.wYear) - startDay.wYear) * 12 + endDay.wMonth - startDay.wMonth;
        ULONG steps = static_cast<ULONG>(std::max(months, 0L)) / SafePeriod();
        SYSTEMTIME at = MonthOccurrence(startDay, static_cast<long>(steps * SafePeriod()));
        ULONG result = steps + 1;
        // The month difference ignores the day, so the candidate may fall after endDate. From 15
        // January to 10 March, monthly, the candidate is 15 March; one step back gives 2
        // occurrences, the last on 15 February.
        if (endDate < Minutes(at)) {
            result = steps;
            if (steps) {
                at = MonthOccurrence(startDay, static_cast<long>((steps - 1) * SafePeriod()));
            } else {
                at = startDay;
            }
        }
        lastDate = Minutes(at);
        return result;
    }
    return 0;
}

// Run this after the rule has been edited and before BuildRecurrenceBlob. A count yields the end
// date, an end date yields the count, and other end types become a series without end, whose
// stored count is left as it was.
HRESULT COutlookRecurrencePattern::CalculateFields()
{
    HRESULT hr = CheckInput();
    if (FAILED(hr)) {
        return hr;
    }
    hr = CalculateStartDate();
    if (FAILED(hr)) {
        return hr;
    }
    hr = CalculateFirstDateTime();
    if (m_ulEndType == kEndAfterCount) {
        hr = CalculateEndDate();
    } else if (m_ulEndType == kEndByDate) {
        if (m_ulEndDate < m_ulStartDate) {
            m_ulEndDate = m_ulStartDate;
        }
        m_ulOccurrenceCount = CalculateOccurrenceCount(m_ulEndDate, m_ulLastOccurrenceDate);
    } else {
        m_ulEndType = kEndNever;
        m_ulEndDate = kNoEndDate;
        m_ulLastOccurrenceDate = kNoEndDate;
    }
    FixDeletedOccurrences();
    return hr;
}

// The date passed in has already been limited to its month, so the test compares the wanted day
// with the month's length: day 31 in April is true.
bool COutlookRecurrencePattern::InShorterMonth(const SYSTEMTIME &day) const
{
    return m_wPatternType == kPatternMonth && m_ulDayOfMonth > DaysInMonth(day.wYear, day.wMonth);
}

// Walks the rule from its start and returns, in ascending order, the dates that were pulled back
// to a month's end. With realCount set it stops after that many occurrences in months that have
// the day; otherwise at the series' own end, or at the horizon if it has none. For day 31 from 31
// January and a realCount of 3, it walks 5 steps to 31 May and returns the ends of February and
// April. Days below 29 exist in every month and give an empty list.
std::vector<ULONG> COutlookRecurrencePattern::WalkMonthEnds(ULONG realCount, ULONG *walked)
{
    std::vector<ULONG> ends;
    ULONG steps = 0;
    if ((m_wRecurFrequency == kMonthly || m_wRecurFrequency == kYearly) && m_wPatternType == kPatternMonth &&
        m_ulDayOfMonth >= 29 && m_ulStartDate) {
        const SYSTEMTIME start = DayOf(m_ulStartDate);
        const ULONG horizon = Minutes(AddMonths(start, 12LL * kMonthEndHorizonYears));
        const long period = static_cast<long>(SafePeriod());
        ULONG real = 0;
        for (long months = 0; months <= 12L * 3000; months += period) {
            const SYSTEMTIME day = MonthOccurrence(start, months);
            const ULONG date = Minutes(day);
            if (!date || (realCount && real >= realCount) ||
                (!realCount && m_ulEndType == kEndAfterCount && steps >= m_ulOccurrenceCount) ||
                (!realCount && m_ulEndType == kEndByDate && date > m_ulEndDate) ||
                (!realCount && m_ulEndType != kEndAfterCount && m_ulEndType != kEndByDate && date > horizon)) {
                break;
            }
            ++steps;
            if (InShorterMonth(day)) {
                ends.push_back(date);
            } else {
                ++real;
            }
        }
    }
    if (walked) {
        *walked = steps;
    }
    return ends;
}

std::vector<ULONG> COutlookRecurrencePattern::MonthEndOccurrences()
{
    return WalkMonthEnds(0, nullptr);
}

HRESULT COutlookRecurrencePattern::SkipMonthsWithoutTheDay()
{
    if ((m_wRecurFrequency != kMonthly && m_wRecurFrequency != kYearly) || m_wPatternType != kPatternMonth) {
        return S_OK;
    }
    HRESULT hr = CheckInput();
    if (FAILED(hr) || m_ulDayOfMonth < 29) {
        return hr;
    }
    CalculateStartDate();
    // The first occurrence in a month with the day, by the rule's own period.
    SYSTEMTIME start = DayOf(m_ulStartDate);
    // The limit on steps ends the search for a rule such as 30 February, which has no month with
    // the day.
    for (int i = 0; i < 400 && InShorterMonth(start); ++i) {
        start = MonthOccurrence(start, static_cast<long>(SafePeriod()));
    }
    if (InShorterMonth(start)) {
        return S_OK;  // no month of the rule has the day: nothing better to show
    }
    m_ulStartDate = Minutes(start);
    // 29 February comes every four years: the leap years of the rule's years are its occurrences.
    if (m_wRecurFrequency == kYearly && start.wMonth == 2 && m_ulDayOfMonth == 29) {
        // The period is in months: every year becomes 48, every three years becomes 12 years or
        // 144. Century years without a leap day, such as 2100, are still found by the walk and
        // listed as deleted.
        m_ulPeriod = 12 * std::lcm<ULONG>(std::max<ULONG>(SafePeriod() / 12, 1), 4);
    }
    std::vector<ULONG> ends;
    if (m_ulEndType == kEndAfterCount) {
        ULONG walked = 0;
        ends = WalkMonthEnds(std::max<ULONG>(m_ulOccurrenceCount, 1), &walked);
        // Deleted occurrences count towards the total, so it is raised by those skipped: three
        // wanted occurrences on the 31st, starting in January, become 5.
        m_ulOccurrenceCount = walked;
    } else {
        ends = MonthEndOccurrences();
    }
    // set_union needs both inputs in order; the month ends already are. A date found in both lists
    // is taken once, and the merged list is again sorted, so m_bSorted stays true.
    MakeSureExceptionsSorted();
    std::vector<ULONG> dates;
    dates.reserve(m_ExceptionDates.size() + ends.size());
    std::set_union(m_ExceptionDates.begin(), m_ExceptionDates.end(), ends.begin(), ends.end(), std::back_inserter(dates));
    m_ExceptionDates.swap(dates);
    return S_OK;
}

// Frees deleted records and closes the gaps in both parallel lists in place. The day of a dropped
// record stays in m_ExceptionDates, so the occurrence counts as deleted from then on. The relative
// order is kept, and no new sort is needed.
HRESULT COutlookRecurrencePattern::FixDeletedOccurrences()
{
    size_t kept = 0;
    for (size_t i = 0; i < m_ModifiedExceptionsDetails.size(); ++i) {
        COutlookRecurrenceException *record = m_ModifiedExceptionsDetails[i];
        if (!record || record->GetDeleted()) {
            delete record;
            continue;
        }
        // A record nobody moved keeps its occurrence's own times.
        if (!record->GetStartDateTime()) {
            record->SetStartDateTime(record->GetOriginalDateTime());
        }
        if (!record->GetEndDateTime()) {
            // The length comes from the series' times: 540 to 600 adds 60 minutes. The minimum
            // makes it 0, not a wrapped value, if the end lies before the start.
            record->SetEndDateTime(record->GetStartDateTime() + (m_ulEndTime - std::min(m_ulStartTime, m_ulEndTime)));
        }
        m_ModifiedExceptionsDetails[kept] = record;
        m_ModifiedExceptionDates[kept] = m_ModifiedExceptionDates[i];
        ++kept;
    }
    m_ModifiedExceptionsDetails.resize(kept);
    m_ModifiedExceptionDates.resize(kept);
    return S_OK;
}

// Sorts a list of indexes, then rearranges dates and records by it, so that each date stays with
// its record. Equal days are ordered by original start, with a null record counted as 0. Both
// lists end up with the length of the shorter one. Code that adds entries out of order must clear
// m_bSorted.
void COutlookRecurrencePattern::MakeSureExceptionsSorted()
{
    if (m_bSorted) {
        return;
    }
    std::sort(m_ExceptionDates.begin(), m_ExceptionDates.end());
    const size_t count = std::min(m_ModifiedExceptionDates.size(), m_ModifiedExceptionsDetails.size());
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        if (m_ModifiedExceptionDates[a] != m_ModifiedExceptionDates[b]) {
            return m_ModifiedExceptionDates[a] < m_ModifiedExceptionDates[b];
        }
        const COutlookRecurrenceException *x = m_ModifiedExceptionsDetails[a];
        const COutlookRecurrenceException *y = m_ModifiedExceptionsDetails[b];
        return (x ? x->GetOriginalDateTime() : 0) < (y ? y->GetOriginalDateTime() : 0);
    });
    std::vector<ULONG> dates(count);
    std::vector<COutlookRecurrenceException *> records(count);
    for (size_t i = 0; i < count; ++i) {
        dates[i] = m_ModifiedExceptionDates[order[i]];
        records[i] = m_ModifiedExceptionsDetails[order[i]];
    }
    m_ModifiedExceptionDates.swap(dates);
    m_ModifiedExceptionsDetails.swap(records);
    m_bSorted = true;
}

// The index runs over deleted and modified occurrences together; an index out of range gives 0.
ULONG COutlookRecurrencePattern::GetExceptionOriginalDate(long index)
{
    MakeSureExceptionsSorted();
    return index >= 0 && static_cast<size_t>(index) < m_ExceptionDates.size() ? m_ExceptionDates[index] : 0;
}

// Uses the same index as GetExceptionOriginalDate. Null means that the occurrence is deleted
// without a record or that the index is out of range. The pattern keeps ownership of the record.
COutlookRecurrenceException *COutlookRecurrencePattern::GetException(long index)
{
    MakeSureExceptionsSorted();
    if (index < 0 || static_cast<size_t>(index) >= m_ExceptionDates.size()) {
        return nullptr;
    }
    const auto found =
        std::lower_bound(m_ModifiedExceptionDates.begin(), m_ModifiedExceptionDates.end(), m_ExceptionDates[index]);
    if (found == m_ModifiedExceptionDates.end() || *found != m_ExceptionDates[index]) {
        return nullptr;
    }
    const size_t at = static_cast<size_t>(found - m_ModifiedExceptionDates.begin());
    return at < m_ModifiedExceptionsDetails.size() ? m_ModifiedExceptionsDetails[at] : nullptr;
}

// Returns the record of the occurrence on the given day and creates one if the rule has an
// unmodified occurrence there. Null with *deleted set to 1 means a deleted occurrence; null with 0
// means that the day is not in the series or that memory ran out. The pattern owns the record.
COutlookRecurrenceException *COutlookRecurrencePattern::GetOccurrence(const FILETIME &utcStart, int *deleted)
{
    MakeSureExceptionsSorted();
    if (deleted) {
        *deleted = 0;
    }
    FILETIME local = utcStart;
    // The lists hold local days, so the zone must be applied before the time is cut off: 23:30 UTC
    // is already the next day in a zone two hours ahead.
    UTCFileTimeToZoneLocal(local, m_TimeZone);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    const ULONG minutes = static_cast<ULONG>(std::min<ULONGLONG>(ticks / kTicksPerMinute, 0xFFFFFFFFULL));
    const ULONG day = minutes - minutes % kDay;

    const auto removed = std::lower_bound(m_ExceptionDates.begin(), m_ExceptionDates.end(), day);
    const auto modified = std::lower_bound(m_ModifiedExceptionDates.begin(), m_ModifiedExceptionDates.end(), day);
    const size_t at = static_cast<size_t>(modified - m_ModifiedExceptionDates.begin());
    const size_t removedAt = static_cast<size_t>(removed - m_ExceptionDates.begin());
    // A day among the exceptions is either modified, with a record, or deleted. This comes before
    // the rule is consulted, since the rule by itself would still produce the day.
    if (removed != m_ExceptionDates.end() && *removed == day) {
        if (modified != m_ModifiedExceptionDates.end() && *modified == day && at < m_ModifiedExceptionsDetails.size()) {
            return m_ModifiedExceptionsDetails[at];
        }
        if (deleted) {
            *deleted = 1;
        }
        return nullptr;
    }
    ULONG last = 0;
    // The day is an occurrence only if it is itself the last one up to that day. For every third
    // day from day 0, asking for day 10 gives 9 and so null.
    if (CalculateOccurrenceCount(day, last) == 0 || last != day) {
        return nullptr;
    }
    // A series that ends has no occurrences after its end.
    if ((m_ulEndType == kEndByDate || m_ulEndType == kEndAfterCount) && m_ulEndDate && day > m_ulEndDate) {
        return nullptr;
    }
    auto *record = new (std::nothrow) COutlookRecurrenceException(&m_TimeZone);
    if (!record) {
        return nullptr;
    }
    // Only the original start is set here. FixDeletedOccurrences fills in a start or end that is
    // still zero when the fields are calculated.
    record->SetOriginalDateTime(day + m_ulStartTime);
    // Room first, so that the three inserts cannot fail half-way and leave the lists apart.
    try {
        m_ModifiedExceptionsDetails.reserve(m_ModifiedExceptionsDetails.size() + 1);
        m_ModifiedExceptionDates.reserve(m_ModifiedExceptionDates.size() + 1);
        m_ExceptionDates.reserve(m_ExceptionDates.size() + 1);
    } catch (const std::bad_alloc &) {
        delete record;
        return nullptr;
    }
    // The positions were saved as offsets because reserve can reallocate and make the iterators
    // invalid. They come from lower_bound, so the lists stay sorted. The day goes into
    // m_ExceptionDates too, as the reader refuses a blob with more modified than deleted dates.
    m_ModifiedExceptionsDetails.insert(m_ModifiedExceptionsDetails.begin() + static_cast<long>(at), record);
    m_ModifiedExceptionDates.insert(m_ModifiedExceptionDates.begin() + static_cast<long>(at), day);
    m_ExceptionDates.insert(m_ExceptionDates.begin() + static_cast<long>(removedAt), day);
    return record;
}

}  // namespace Korvex::Mapi
