// The Outlook recurrence pattern of an appointment or task, held by value inside its access
// object (Appt, Task) and living exactly as long as it. A new pattern has no rule yet (pattern
// type 0xFFFF), the writer version 0x3008 and the machine's current time zone; its owner marks it
// a task's pattern. Minute counts (since 1601-01-01) are wall-clock time of the pattern's zone; a
// date is such a count at midnight.
//   Appt appt(message, store);
//   COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
//   if (SUCCEEDED(pattern.LoadRecurrence(nullptr, nullptr, FALSE))) ... pattern.GetInterval() ...
//   pattern.SetRecurrenceType(Olk::olRecursWeekly); pattern.SetDayOfWeekMask(0x2A); ...
//   pattern.SaveRecurrence();  // the caller saves the message
// The lists of removed occurrences stay sorted; exception records belong to the pattern.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <vector>

#include "KvxExports.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mapi {

class Appt;
class COutlookRecurrenceException;
class RecurrenceBlobWriter;

class KVXRPC_API COutlookRecurrencePattern {
public:
    static constexpr WORD kNoPattern = 0xFFFF;
    static constexpr ULONG kWriterVersion = 0x3008;
    static constexpr ULONG kEndByDate = 0x2021;
    static constexpr ULONG kEndAfterCount = 0x2022;
    static constexpr ULONG kEndNever = 0x2023;
    // The end date of a series without end: 4500-12-31 in minutes since 1601.
    static constexpr ULONG kNoEndDate = 0x5AE980DF;

    enum : WORD { kDaily = 0x200A, kWeekly = 0x200B, kMonthly = 0x200C, kYearly = 0x200D };
    enum : WORD { kPatternDay = 0, kPatternWeek = 1, kPatternMonth = 2, kPatternMonthNth = 3, kPatternMonthEnd = 4 };

    explicit COutlookRecurrencePattern(Appt &appt);
    ~COutlookRecurrencePattern();
    COutlookRecurrencePattern(const COutlookRecurrencePattern &) = delete;
    COutlookRecurrencePattern &operator=(const COutlookRecurrencePattern &) = delete;

    // The rule by Outlook's recurrence types (Olk::OlRecurrenceType); other values change nothing.
    void SetRecurrenceType(ULONG type);
    ULONG GetRecurrenceType() const;
    // The item's recurrence-type property: daily 1, weekly 2, monthly 3, yearly 4, else 0.
    ULONG GetPRRecurrenceType() const;
    void SetDayOfWeekMask(ULONG mask);
    void SetDayOfMonth(ULONG day);
    void SetInstance(ULONG instance);
    void SetMonthOfYear(ULONG month);
    void SetInterval(ULONG interval);
    ULONG GetInterval() const;
    // TRUE: never ends (its end date the no-end date); FALSE: ends by its date.
    void SetNoEndDate(BOOL noEnd);
    BOOL GetNoEndDate() const { return m_ulEndType == kEndNever; }
    ULONG GetEndType() const { return m_ulEndType; }
    void SetOccurrences(ULONG count);
    ULONG GetOccurrences() const { return m_ulOccurrenceCount; }
    void SetEndDate(ULONG date);
    // convert: the time is UTC; either way it is cut to its day.
    void SetEndDate(const FILETIME &time, BOOL convert);
    ULONG GetEndDate() const { return m_ulEndDate; }
    void SetStartDateTime(ULONG date) { m_ulStartDate = date; }
    ULONG GetStartDateTime() const { return m_ulStartDate; }
    // UTC: the start date becomes the day, the start offset the minutes past midnight.
    void SetStartDateTime(const FILETIME &utc);
    // UTC: the end offset counts from the start date, so set the start first.
    void SetEndDateTime(const FILETIME &utc);
    // The start- and end-time offsets as wall-clock minutes from the start date's midnight.
    void SetTimesOfDay(ULONG start, ULONG end)
    {
        m_ulStartTime = start;
        m_ulEndTime = end;
    }
    ULONG GetStartTime() const { return m_ulStartTime; }
    ULONG GetEndTime() const { return m_ulEndTime; }
    ULONG GetDayOfWeekMask() const { return m_ulWeekDayMask; }
    ULONG GetDayOfMonth() const { return m_ulDayOfMonth; }
    ULONG GetInstance() const { return m_ulMonthOccurence; }
    ULONG GetMonthOfYear() const { return m_ulMonthOfYear; }
    // The first day of the week of the weekly arithmetic and the blob (0 Sunday to 6 Saturday). A
    // pattern read from a blob keeps the blob's; a new one not given a day takes the user's
    // calendar option when it is first computed.
    void SetFirstDayOfWeek(ULONG day)
    {
        m_ulFirstDayOfWeek = day % 7;
        m_bOwnFirstDayOfWeek = true;
    }
    void SetRegenerate(BOOL regenerate) { m_ulSlidingFlag = regenerate ? 1 : 0; }
    BOOL GetRegenerate() const { return m_ulSlidingFlag ? 1 : 0; }
    int GetIsTask() const { return m_bIsTask; }
    void SetIsTask(int isTask) { m_bIsTask = isTask; }
    void SetOutlookRecurrencePatternTZ(const Mail::TimeZone &zone) { m_TimeZone.Initialize(zone); }
    const Mail::TimeZone &GetRefOutlookRecurrencePatternTZ() const { return m_TimeZone; }
    // The owning appointment's ClearRecurrencePattern.
    HRESULT ClearRecurrencePattern();

    // The blob's remaining fields as read or last computed.
    WORD GetRecurFrequency() const { return m_wRecurFrequency; }
    WORD GetPatternType() const { return m_wPatternType; }
    WORD GetCalendarType() const { return m_wCalendarType; }
    ULONG GetFirstDateTime() const { return m_ulFirstDateTime; }
    ULONG GetPeriod() const { return m_ulPeriod; }
    ULONG GetFirstDayOfWeek() const { return m_ulFirstDayOfWeek; }
    ULONG GetLastOccurrenceDate() const { return m_ulLastOccurrenceDate; }
    ULONG GetWriterVersion() const { return m_ulWriterVersion2; }
    BOOL IsLoaded() const { return m_bLoaded; }

    // Reads the owner's blob once. The zone comes from the record and name when both are given,
    // else from the item's legacy zone; keepZone leaves the zone as it is.
    HRESULT LoadRecurrence(Mail::TimeZone::OlkTimeZone *zone, wchar_t *zoneName, BOOL keepZone);
    // Computes the derived fields, writes the blob in one piece and brings the item's start, end,
    // clip, recurrence and zone properties in line. Nothing is saved.
    HRESULT SaveRecurrence();

    // The record of the occurrence that starts at the UTC time, made when the day is an occurrence
    // not yet modified; null with *deleted 1 for a deleted occurrence, null for no occurrence.
    COutlookRecurrenceException *GetOccurrence(const FILETIME &utcStart, int *deleted);
    // Deleted and modified occurrences together, by ascending original date.
    ULONG GetExceptionCount() const { return static_cast<ULONG>(m_ExceptionDates.size()); }
    ULONG GetExceptionOriginalDate(long index);
    // The record of entry i; null for a deleted occurrence or an index out of range.
    COutlookRecurrenceException *GetException(long index);

    // A day-of-month rule (monthly or yearly) puts its occurrence on the last day of a month that
    // lacks its day. For a rule under which such a month has no occurrence: the start moves to the
    // first month with the day, a yearly rule on 29 February takes the period of its leap years,
    // and the occurrences on shorter months' last days become deleted ones, which a count counts
    // too. Call it with the rule, start and end set; other rules are left as they are.
    HRESULT SkipMonthsWithoutTheDay();
    // The dates of the occurrences the pattern puts on a month's last day because the month lacks
    // its day, ascending, up to the series' end (kMonthEndHorizonYears after the start for a
    // series without end).
    std::vector<ULONG> MonthEndOccurrences();
    static constexpr ULONG kMonthEndHorizonYears = 100;

protected:
    HRESULT InitFromRecurrenceStream(IStream *stream);
    HRESULT ReadException(IStream *stream, ULONG index, BOOL extended);
    HRESULT WriteException(RecurrenceBlobWriter &writer, ULONG index, BOOL extended);
    // The whole blob as the writer stores it (FirstDOW taken now); E_FAIL when a record is missing.
    HRESULT BuildRecurrenceBlob(RecurrenceBlobWriter &writer);

    HRESULT CalculateFields();
    HRESULT CheckInput();
    HRESULT CalculateStartDate();
    HRESULT CalculateFirstDateTime();
    HRESULT CalculateEndDate();
    ULONG CalculateOccurrenceCount(ULONG endDate, ULONG &lastDate);
    ULONG CalculateWeeklyOccurrences(SYSTEMTIME &day, ULONG count, SYSTEMTIME &limit);
    ULONG CalculateWeeklyOccurrencesByMask() const;
    void CalculateMonthNthOccurence(SYSTEMTIME &day);
    void FirstDOW(SYSTEMTIME &day);
    void NextFirstDOW(SYSTEMTIME &day);
    void NextDate(SYSTEMTIME &day);
    void NextMonth(SYSTEMTIME &day);
    ULONG GetWeekDayMask(const SYSTEMTIME &day) const;
    BOOL CheckWeekDayMask(const SYSTEMTIME &day) const;
    HRESULT FixDeletedOccurrences();
    void MakeSureExceptionsSorted();

private:
    // Reads one field of the blob: false (with the error line naming the field) on a failed or
    // short read.
    bool ReadField(IStream *stream, void *out, ULONG size, const wchar_t *function, const wchar_t *field);
    bool IsWeekly() const;
    bool HasDayOfMonth() const;
    ULONG SafePeriod() const { return m_ulPeriod ? m_ulPeriod : 1; }
    // The first day of the week the weekly arithmetic uses (see SetFirstDayOfWeek).
    ULONG FirstDay();
    // Whether the date (a day of the pattern) lies in a month shorter than the pattern's day.
    bool InShorterMonth(const SYSTEMTIME &day) const;
    // The occurrences from the start on shorter months' last days, up to the series' end or, with
    // realCount, up to that many occurrences in months with the day; walked gets how many
    // occurrences that is.
    std::vector<ULONG> WalkMonthEnds(ULONG realCount, ULONG *walked);
    // The occurrence in the month that lies the given number of months after the day's month: the
    // nth weekday for nth patterns, else the pattern's day (the month's last when it has fewer).
    SYSTEMTIME MonthOccurrence(const SYSTEMTIME &from, long months);
    HRESULT UpdateItemProperties();
    void ClearExceptions();

    Appt &m_pAppt;
    WORD m_wRecurFrequency = 0;
    WORD m_wPatternType = kNoPattern;
    WORD m_wCalendarType = 0;
    ULONG m_ulFirstDateTime = 0;
    ULONG m_ulPeriod = 0;
    ULONG m_ulSlidingFlag = 0;
    ULONG m_ulFirstDayOfWeek = 0;
    ULONG m_ulWeekDayMask = 0;
    ULONG m_ulMonthOccurence = 0;
    ULONG m_ulMonthOfYear = 0;
    ULONG m_ulDayOfMonth = 0;
    ULONG m_ulEndType = 0;
    ULONG m_ulOccurrenceCount = 0;
    ULONG m_ulStartDate = 0;
    ULONG m_ulEndDate = 0;
    ULONG m_ulLastOccurrenceDate = 0;
    ULONG m_ulStartTime = 0;
    ULONG m_ulEndTime = 0;
    ULONG m_ulWriterVersion2 = kWriterVersion;
    std::vector<ULONG> m_ExceptionDates;
    std::vector<ULONG> m_ModifiedExceptionDates;
    std::vector<COutlookRecurrenceException *> m_ModifiedExceptionsDetails;  // owned
    int m_bLoaded = 0;
    int m_bIsTask = 0;
    bool m_bSorted = true;
    bool m_bOwnFirstDayOfWeek = false;
    ULONGLONG m_ullStreamLeft = 0;  // bytes left while a blob is read, to check counts against
    Mail::TimeZone m_TimeZone;
};

}  // namespace Korvex::Mapi
