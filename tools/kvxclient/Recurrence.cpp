#include "Recurrence.h"

#include <algorithm>
#include <cstring>

namespace KvxClient {

namespace {

constexpr ULONG kMinutesPerDay = 1440;
constexpr WORD kDaily = 0x200A, kWeekly = 0x200B, kMonthly = 0x200C, kYearly = 0x200D;
constexpr WORD kPatternDay = 0, kPatternWeek = 1, kPatternMonth = 2, kPatternMonthNth = 3, kPatternMonthEnd = 4;
constexpr ULONG kEndAfterCount = 0x2022;
// A series has at most this many deleted or modified occurrences listed; more is a damaged blob.
constexpr ULONG kMaxListed = 100000;
// The days a listing looks at before it gives up (about 270 years).
constexpr ULONG kMaxDaysWalked = 100000;

// Reads little-endian fields and remembers whether it ran past the end.
class Reader {
public:
    explicit Reader(const std::vector<BYTE> &bytes) : m_bytes(bytes) {}
    template <typename T> T Get()
    {
        T value{};
        if (m_at + sizeof(T) > m_bytes.size()) {
            m_short = true;
            m_at = m_bytes.size();
            return value;
        }
        std::memcpy(&value, m_bytes.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    bool Short() const { return m_short; }
    size_t Left() const { return m_bytes.size() - m_at; }

private:
    const std::vector<BYTE> &m_bytes;
    size_t m_at = 0;
    bool m_short = false;
};

// The civil date of a day count since 1601-01-01.
SYSTEMTIME DateOf(ULONG day)
{
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(day) * kMinutesPerDay * 60ULL * 10000000ULL;
    FILETIME time{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    return st;
}

ULONG DayOf(WORD year, WORD month, WORD dayOfMonth)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = dayOfMonth;
    FILETIME time{};
    if (!SystemTimeToFileTime(&st, &time)) {
        return 0;
    }
    return RecurrenceSeries::MinutesOf(time) / kMinutesPerDay;
}

WORD DaysInMonth(WORD year, WORD month)
{
    static const WORD days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[(month - 1) % 12];
}

}  // namespace

ULONG RecurrenceSeries::MinutesOf(const FILETIME &time)
{
    ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
    return static_cast<ULONG>(ticks.QuadPart / (60ULL * 10000000ULL));
}

std::wstring RecurrenceSeries::MinuteText(ULONG minute)
{
    const SYSTEMTIME st = DateOf(minute / kMinutesPerDay);
    const ULONG inDay = minute % kMinutesPerDay;
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02lu:%02lu", st.wYear, st.wMonth, st.wDay,
             static_cast<unsigned long>(inDay / 60), static_cast<unsigned long>(inDay % 60));
    return text;
}

bool RecurrenceSeries::Fail(const wchar_t *why)
{
    m_error = why;
    return false;
}

bool RecurrenceSeries::Parse(const std::vector<BYTE> &blob)
{
    *this = RecurrenceSeries();
    Reader in(blob);
    const WORD reader = in.Get<WORD>();
    in.Get<WORD>();  // writer version
    m_frequency = in.Get<WORD>();
    m_patternType = in.Get<WORD>();
    in.Get<WORD>();  // calendar type
    in.Get<ULONG>();  // first date-time
    m_period = in.Get<ULONG>();
    in.Get<ULONG>();  // sliding flag
    switch (m_patternType) {
    case kPatternDay: break;
    case kPatternWeek: m_weekMask = in.Get<ULONG>(); break;
    case kPatternMonth:
    case kPatternMonthEnd: m_dayOfMonth = in.Get<ULONG>(); break;
    case kPatternMonthNth:
        in.Get<ULONG>();
        in.Get<ULONG>();
        break;
    default: return Fail(L"a pattern type this client does not read");
    }
    m_endType = in.Get<ULONG>();
    m_occurrences = in.Get<ULONG>();
    m_firstDow = in.Get<ULONG>();
    const ULONG deleted = in.Get<ULONG>();
    if (in.Short() || reader != 0x3004) {
        return Fail(in.Short() ? L"the recurrence blob is cut short" : L"not a recurrence blob");
    }
    if (deleted > kMaxListed || deleted > in.Left() / 4) {
        return Fail(L"the recurrence blob lists more deleted occurrences than it holds");
    }
    for (ULONG i = 0; i < deleted; ++i) {
        m_deleted.push_back(in.Get<ULONG>() / kMinutesPerDay);
    }
    const ULONG modified = in.Get<ULONG>();
    if (modified > kMaxListed || modified > in.Left() / 4) {
        return Fail(L"the recurrence blob lists more modified occurrences than it holds");
    }
    for (ULONG i = 0; i < modified; ++i) {
        in.Get<ULONG>();
    }
    m_startDate = in.Get<ULONG>();
    m_endDate = in.Get<ULONG>();
    in.Get<ULONG>();  // reader version 2
    in.Get<ULONG>();  // writer version 2
    m_startOffset = in.Get<ULONG>();
    if (in.Short()) {
        return Fail(L"the recurrence blob is cut short");
    }
    const bool known = (m_frequency == kDaily && m_patternType == kPatternDay) ||
                       (m_frequency == kWeekly && m_patternType == kPatternWeek) ||
                       ((m_frequency == kMonthly || m_frequency == kYearly) &&
                        (m_patternType == kPatternMonth || m_patternType == kPatternMonthEnd));
    if (!known || m_period == 0 || m_startOffset >= kMinutesPerDay || m_endDate < m_startDate ||
        (m_patternType == kPatternWeek && (m_weekMask & 0x7F) == 0) || m_firstDow > 6 ||
        (m_patternType == kPatternMonth && (m_dayOfMonth < 1 || m_dayOfMonth > 31))) {
        return Fail(known ? L"the recurrence blob's rule is inconsistent" : L"a rule this client does not list");
    }
    std::sort(m_deleted.begin(), m_deleted.end());
    return true;
}

bool RecurrenceSeries::Deleted(ULONG day) const { return std::binary_search(m_deleted.begin(), m_deleted.end(), day); }

std::vector<ULONG> RecurrenceSeries::Days(ULONG fromDay, size_t limit) const
{
    std::vector<ULONG> days;
    const ULONG first = m_startDate / kMinutesPerDay;
    const ULONG last = m_endDate / kMinutesPerDay;
    size_t seen = 0;
    // A day of the series: counted (for a series that ends after N), kept when it is late enough.
    auto take = [&](ULONG day) {
        if (day < first || day > last) {
            return;
        }
        ++seen;
        if (m_endType == kEndAfterCount && seen > m_occurrences) {
            return;
        }
        if (day >= fromDay && !Deleted(day)) {
            days.push_back(day);
        }
    };
    auto done = [&](ULONG day) {
        return days.size() >= limit || day > last || (day > first && day - first > kMaxDaysWalked) ||
               (m_endType == kEndAfterCount && seen >= m_occurrences);
    };
    if (m_patternType == kPatternDay) {
        const ULONG step = std::max<ULONG>(1, m_period / kMinutesPerDay);
        for (ULONG day = first; !done(day); day += step) {
            take(day);
        }
    } else if (m_patternType == kPatternWeek) {
        // 1601-01-01 was a Monday: day % 7 is 0 on Mondays, so Sunday-based week days are (day + 1) % 7.
        const ULONG weekStart = first - (first + 1 + 7 - m_firstDow) % 7;
        for (ULONG week = weekStart; !done(week); week += 7 * m_period) {
            for (ULONG offset = 0; offset < 7; ++offset) {
                const ULONG day = week + offset;
                if (m_weekMask & (1u << ((day + 1) % 7))) {
                    take(day);
                }
            }
        }
    } else {
        const SYSTEMTIME start = DateOf(first);
        const ULONG step = m_frequency == kYearly && m_period < 12 ? m_period * 12 : m_period;
        for (ULONG months = 0;; months += step) {
            const ULONG index = start.wMonth - 1 + months;
            const WORD year = static_cast<WORD>(start.wYear + index / 12);
            const WORD month = static_cast<WORD>(index % 12 + 1);
            if (year > 30000) {
                break;
            }
            const WORD length = DaysInMonth(year, month);
            const WORD dayOfMonth = m_patternType == kPatternMonthEnd
                                        ? length
                                        : static_cast<WORD>(std::min<ULONG>(m_dayOfMonth, length));
            const ULONG day = DayOf(year, month, dayOfMonth);
            if (done(day)) {
                break;
            }
            take(day);
        }
    }
    return days;
}

std::vector<ULONG> RecurrenceSeries::Next(ULONG fromMinute, size_t count) const
{
    std::vector<ULONG> starts;
    const ULONG fromDay = fromMinute / kMinutesPerDay;
    for (ULONG day : Days(fromDay, count + 1)) {
        const ULONG start = day * kMinutesPerDay + m_startOffset;
        if (start >= fromMinute && starts.size() < count) {
            starts.push_back(start);
        }
    }
    return starts;
}

std::wstring RecurrenceSeries::Describe() const
{
    static const wchar_t *const names[] = {L"Su", L"Mo", L"Tu", L"We", L"Th", L"Fr", L"Sa"};
    std::wstring text;
    switch (m_frequency) {
    case kDaily: text = L"daily, every " + std::to_wstring(m_period / kMinutesPerDay) + L" day(s)"; break;
    case kWeekly: {
        text = L"weekly, every " + std::to_wstring(m_period) + L" week(s) on";
        for (int i = 0; i < 7; ++i) {
            if (m_weekMask & (1u << i)) {
                text += std::wstring(L" ") + names[i];
            }
        }
        break;
    }
    case kMonthly: text = L"monthly, every " + std::to_wstring(m_period) + L" month(s)"; break;
    default: text = L"yearly"; break;
    }
    text += L", from " + MinuteText(m_startDate + m_startOffset).substr(0, 10);
    if (m_endType == kEndAfterCount) {
        text += L", " + std::to_wstring(m_occurrences) + L" times";
    } else if (m_endType == 0x2021) {
        text += L", until " + MinuteText(m_endDate).substr(0, 10);
    } else {
        text += L", no end";
    }
    return text;
}

}  // namespace KvxClient
