// The Outlook recurrence pattern of an appointment or task, held by value inside its access
// object (Appt, Task) and living exactly as long as it. A new pattern has no rule yet (pattern
// type 0xFFFF), the writer version 0x3008 and the machine's current time zone; its owner marks it
// a task's pattern. Minute counts are wall-clock time of the pattern's zone.
//   Appt appt(message, store);
//   COutlookRecurrencePattern &pattern = appt.GetRecurrencePatternRef();
//   if (pattern.GetEndType() == COutlookRecurrencePattern::kEndNever) ...
#pragma once

#include <windows.h>

#include <vector>

#include "KvxExports.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mapi {

class Appt;
class COutlookRecurrenceException;

class KVXRPC_API COutlookRecurrencePattern {
public:
    static constexpr WORD kNoPattern = 0xFFFF;
    static constexpr ULONG kWriterVersion = 0x3008;
    static constexpr ULONG kEndByDate = 0x2021;
    static constexpr ULONG kEndAfterCount = 0x2022;
    static constexpr ULONG kEndNever = 0x2023;
    // The end date of a series without end: 4500-12-31 in minutes since 1601.
    static constexpr ULONG kNoEndDate = 0x5AE980DF;

    explicit COutlookRecurrencePattern(Appt &appt);
    ~COutlookRecurrencePattern();
    COutlookRecurrencePattern(const COutlookRecurrencePattern &) = delete;
    COutlookRecurrencePattern &operator=(const COutlookRecurrencePattern &) = delete;

    WORD GetPatternType() const { return m_wPatternType; }
    ULONG GetWriterVersion() const { return m_ulWriterVersion2; }
    ULONG GetDayOfWeekMask() const { return m_ulWeekDayMask; }
    ULONG GetMonthOfYear() const { return m_ulMonthOfYear; }
    ULONG GetDayOfMonth() const { return m_ulDayOfMonth; }
    ULONG GetStartTime() const { return m_ulStartTime; }
    ULONG GetEndDate() const { return m_ulEndDate; }
    int GetIsTask() const { return m_bIsTask; }
    void SetIsTask(int isTask) { m_bIsTask = isTask; }
    const Mail::TimeZone &GetRefOutlookRecurrencePatternTZ() const { return m_TimeZone; }

    ULONG GetEndType() const { return m_ulEndType; }
    BOOL GetNoEndDate() const { return m_ulEndType == kEndNever; }
    // TRUE: never ends (its end date the no-end date); FALSE: ends by its date.
    void SetNoEndDate(BOOL noEnd);
    // The owning appointment's ClearRecurrencePattern.
    HRESULT ClearRecurrencePattern();

private:
    Appt &m_pAppt;
    WORD m_wRecurFrequency = 0;
    WORD m_wPatternType = kNoPattern;
    WORD m_wCalendarType = 0;
    ULONG m_ulFirstDateTime = 0;
    ULONG m_ulPeriod = 0;
    int m_ulSlidingFlag = 0;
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
    Mail::TimeZone m_TimeZone;
};

}  // namespace Korvex::Mapi
