// The occurrences of a recurring appointment from its recurrence blob (the appointment's
// recurrence property): daily, weekly, monthly (by day or last day) and yearly series, deleted
// occurrences left out. Times are minutes since 1601-01-01 in the series' own wall-clock time.
//   RecurrenceSeries series;
//   if (series.Parse(blob)) for (ULONG start : series.Next(nowMinutes, 3)) ...
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KvxClient {

class RecurrenceSeries {
public:
    // False (with Error() telling why) for a blob that is short, inconsistent or of a kind not read.
    bool Parse(const std::vector<BYTE> &blob);
    // The starts of at most count occurrences that start at or after the minute.
    std::vector<ULONG> Next(ULONG fromMinute, size_t count) const;
    // "weekly every 1 week(s) on Mo, until 2035-12-31" and the like.
    std::wstring Describe() const;
    const std::wstring &Error() const { return m_error; }

    static ULONG MinutesOf(const FILETIME &time);
    static std::wstring MinuteText(ULONG minute);

private:
    bool Fail(const wchar_t *why);
    bool Deleted(ULONG day) const;
    // Candidate occurrence days from the first (day counts), in order, at most limit of them.
    std::vector<ULONG> Days(ULONG fromDay, size_t limit) const;

    WORD m_frequency = 0;
    WORD m_patternType = 0;
    ULONG m_period = 0;
    ULONG m_firstDow = 0;
    ULONG m_weekMask = 0;
    ULONG m_dayOfMonth = 0;
    ULONG m_endType = 0;
    ULONG m_occurrences = 0;
    ULONG m_startDate = 0;
    ULONG m_endDate = 0;
    ULONG m_startOffset = 0;
    std::vector<ULONG> m_deleted;
    std::wstring m_error;
};

}  // namespace KvxClient
