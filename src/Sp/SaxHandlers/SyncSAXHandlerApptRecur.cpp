// The calendar item parser's recurrence and replies: a component's "recur" element becomes its
// rule, excluded and cancelled instances; a recorded reply sets one attendee's answer on the series
// or on one instance, making the instance an exception when the item has none for it yet.
#include "SaxHandlers/SyncSAXHandler.h"

#include <oleauto.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "Base/StringUtil.h"
#include "Mapi/Appointment.h"
#include "Mapi/Comp.h"
#include "Mapi/DateStrings.h"
#include "Mapi/DayOfWeek.h"
#include "Mapi/Inv.h"
#include "Mapi/TimeZone.h"
#include "SaxHandlers/ApptDom.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync::SaxHandlers {

using namespace ApptDom;

namespace {

// Reads the recurrence and reply elements of a calendar item into the current component and
// appointment. A rule is first filled by the method for its frequency, then given its end and week
// start, and only then set on m_pCurComp. The small node readers report a missing element by a
// value that the frequency methods test, so the order of those tests decides which form a rule
// takes. ParseReplyNode works on m_pAppt instead: FindExceptionIndex looks up the instance by day,
// and a series without one gets a copy of its own invite appended.
const wchar_t kSource[] = L"src\\Sp\\SaxHandlers\\SyncSAXHandlerApptRecur.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Warning(const wchar_t *function, int line) { return SynchronizerLog::Warning(kSource, function, line); }

// The day bit of a day code; 0 for a code that names no day.
int DayBit(const std::wstring &code)
{
    static const struct {
        const wchar_t *code;
        int bit;
    } days[] = {{L"SU", Mail::DayOfWeek::SUNDAY},   {L"MO", Mail::DayOfWeek::MONDAY}, {L"TU", Mail::DayOfWeek::TUESDAY},
                {L"WE", Mail::DayOfWeek::WEDNESDAY}, {L"TH", Mail::DayOfWeek::THURSDAY}, {L"FR", Mail::DayOfWeek::FRIDAY},
                {L"SA", Mail::DayOfWeek::SATURDAY}};
    for (const auto &day : days) {
        if (SameText(code, day.code)) {
            return day.bit;
        }
    }
    Warning(L"Korvex::Sync::SaxHandlers::DayBit", __LINE__)(L"day [%.16s] is no day code: left out", code.c_str());
    // Or-ing 0 into the mask in ParseByDayNode changes nothing, so one unknown code leaves the
    // other days standing.
    return 0;
}

// The day number of a day code, 0 Sunday to 6 Saturday; -1 for a code that names no day.
int DayNumber(const std::wstring &code)
{
    static const wchar_t *const codes[] = {L"SU", L"MO", L"TU", L"WE", L"TH", L"FR", L"SA"};
    for (int i = 0; i < 7; ++i) {
        if (SameText(code, codes[i])) {
            return i;
        }
    }
    return -1;
}

// The longest and the shortest a month can be (February: 29 and 28); 31 and 28 for no month.
int LongestMonth(int month)
{
    static const int lengths[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month 0 is what ParseByMonthNode gives for a rule without a month; it gets 31 instead of an
    // index before the table.
    return month >= 1 && month <= 12 ? lengths[month - 1] : 31;
}

int ShortestMonth(int month)
{
    return month == 2 || month < 1 || month > 12 ? 28 : LongestMonth(month);
}

// The number of the attribute of the rule's single child; missing stays missing.
bool ChildInt(IXMLDOMNode *rule, const wchar_t *query, const wchar_t *name, int &value, bool list = false)
{
    Util::ScopedInterface<IXMLDOMNode> node;
    if (!SelectSingle(rule, query, node)) {
        return false;
    }
    // list is set for attributes that can hold several numbers: poslist, modaylist and molist.
    return list ? AttrFirstInt(node.Get(), name, value) : AttrInt(node.Get(), name, value);
}

// The copy outlives the local string it is made from. It goes to addExcludeNodeRecurId or
// addCancelNodeRecurId and is not released by the methods that pass it on.
wchar_t *Copy(const std::wstring &text)
{
    wchar_t *copy = nullptr;
    Util::CopyString(copy, text.c_str());
    return copy;
}

// The reply's answer on the first attendee of the component with exactly that address.
void SetReplyStatus(Mail::Comp &comp, const std::wstring &address, const std::wstring &ptst)
{
    for (int i = 0; i < comp.GetNumAttendees(); ++i) {
        Mail::Attendee &attendee = comp.GetAttendeeAt(i);
        // The comparison is case-sensitive, and an attendee without an address is passed over.
        // When nobody matches, the component stays as it is.
        if (attendee.GetEmail() && address == attendee.GetEmail()) {
            attendee.SetPartStatus(ptst.c_str());
            return;
        }
    }
}

}  // namespace

// Gives -1 when no interval can be read. The frequency methods store a negative interval as 0, and
// ParseDailyRecurrence counts it among those up to 1.
int SyncSAXHandler::ParseIntervalNode(IXMLDOMNode *rule)
{
    int value = -1;
    return ChildInt(rule, L"mail:interval", L"ival", value) ? value : -1;
}

// Gives -1 when no count can be read. ParseRecurRuleNode accepts 0 and more, so a written 0 still
// counts as an end.
int SyncSAXHandler::ParseCountNode(IXMLDOMNode *rule)
{
    int value = -1;
    return ChildInt(rule, L"mail:count", L"num", value) ? value : -1;
}

// 0 means no position, which lets the monthly and yearly methods use the result as a condition and
// go on to the next form.
int SyncSAXHandler::ParseBySetPosNode(IXMLDOMNode *rule)
{
    int value = 0;
    if (!ChildInt(rule, L"mail:bysetpos", L"poslist", value, true)) {
        return 0;
    }
    // -1, the last match in iCalendar, is passed on as 5; a position such as 2 stays 2.
    return value == -1 ? 5 : value;
}

// MO and WE give both bits, a repeated day changes nothing, and a missing byday element or one
// without usable codes gives 0.
int SyncSAXHandler::ParseByDayNode(IXMLDOMNode *rule)
{
    Util::ScopedInterface<IXMLDOMNode> byday;
    int mask = 0;
    if (SelectSingle(rule, L"mail:byday", byday)) {
        EachChildElement(byday.Get(), [&mask](IXMLDOMNode *day, const std::wstring &) {
            std::wstring code;
            if (NonEmptyAttr(day, L"day", code)) {
                mask |= DayBit(code);
            }
        });
    }
    return mask;
}

// Reads the form where week and day stand together, such as ordwk 2 with day TU for the second
// Tuesday. The result tells only whether there is a byday element; day and ordinal stay 0 when
// their attributes are missing.
bool SyncSAXHandler::ParseByDayOrdinalNode(IXMLDOMNode *rule, int &day, int &ordinal)
{
    day = 0;
    ordinal = 0;
    Util::ScopedInterface<IXMLDOMNode> byday;
    if (!SelectSingle(rule, L"mail:byday", byday)) {
        return false;
    }
    // The callback has no way to end the walk, so the flag turns the later children into no-ops:
    // only the first day counts.
    bool first = true;
    EachChildElement(byday.Get(), [&](IXMLDOMNode *node, const std::wstring &) {
        if (!first) {
            return;
        }
        first = false;
        std::wstring code;
        if (NonEmptyAttr(node, L"day", code)) {
            day = DayBit(code);
        }
        int week = 0;
        if (AttrInt(node, L"ordwk", week)) {
            // A negative week, such as -1 for the last one, becomes 5, the number
            // ParseBySetPosNode gives for -1.
            ordinal = week < 0 ? 5 : week;
        }
    });
    return true;
}

int SyncSAXHandler::ParseByMonthDayNode(IXMLDOMNode *rule)
{
    int value = 0;
    return ChildInt(rule, L"mail:bymonthday", L"modaylist", value, true) ? value : 0;
}

int SyncSAXHandler::ParseByMonthNode(IXMLDOMNode *rule)
{
    int value = 0;
    return ChildInt(rule, L"mail:bymonth", L"molist", value, true) ? value : 0;
}

// Gives a day number, not a bit as in the day masks: SU is 0, MO is 1. Without a wkst day the
// answer is Monday, which is also iCalendar's default; an unknown code gives Monday with a
// warning.
int SyncSAXHandler::ParseWeekStartNode(IXMLDOMNode *rule)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseWeekStartNode";
    Util::ScopedInterface<IXMLDOMNode> node;
    std::wstring code;
    if (!SelectSingle(rule, L"mail:wkst", node) || !Attr(node.Get(), L"day", code)) {
        return 1;
    }
    const int day = DayNumber(code);
    if (day < 0) {
        Warning(function, __LINE__)(L"week start [%.16s] is no day code: Monday", code.c_str());
        return 1;
    }
    return day;
}

// Recognises a rule that follows the end of the month. Two spellings count: the single day -1
// without a position, and a run of days of which position -1 takes the last that exists. day is
// written only when the result is true.
bool SyncSAXHandler::ParseMonthEndDay(IXMLDOMNode *rule, int shortest, int longest, int &day)
{
    Util::ScopedInterface<IXMLDOMNode> node;
    std::vector<int> days;
    if (!SelectSingle(rule, L"mail:bymonthday", node) || !AttrInts(node.Get(), L"modaylist", days)) {
        return false;
    }
    std::vector<int> positions;
    Util::ScopedInterface<IXMLDOMNode> setpos;
    if (SelectSingle(rule, L"mail:bysetpos", setpos)) {
        AttrInts(setpos.Get(), L"poslist", positions);
    }
    // For -1 alone the day is the longest the month can have: 31 for a monthly rule, 29 for a
    // yearly one in February.
    if (days == std::vector<int>{-1} && positions.empty()) {
        day = longest;
        return true;
    }
    // shortest, shortest + 1, ... up to D, the last of them.
    if (positions != std::vector<int>{-1} || days.size() < 2 || days.front() != shortest || days.back() > longest) {
        // 28,29,30 at position -1 means the 30th, or February's last day, and gives 30. The run
        // has to begin at the shortest length: a list from 29 on names no day in a 28-day
        // February. In April both lengths are 30, so no run of two fits.
        return false;
    }
    // 28,30,31 fails at i = 1, since 30 is not 28 + 1. With such a gap a 29-day February would end
    // on the 28th, which is not the month's end.
    for (size_t i = 1; i < days.size(); ++i) {
        if (days[i] != days[i - 1] + 1) {
            return false;
        }
    }
    day = days.back();
    return true;
}

// Every day, limited to MO through FR, is the same as every week on those days, so a rule with
// days and an interval up to 1 is stored as weekly. With an interval of 2 that no longer holds:
// the rule stays daily and the days are not stored.
void SyncSAXHandler::ParseDailyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence)
{
    const int mask = ParseByDayNode(rule);
    const int interval = ParseIntervalNode(rule);
    if (mask > 0 && interval <= 1) {
        recurrence.type = Mail::RecurrenceType::Weekly;
        recurrence.first = 0;
        recurrence.second = mask;
    } else {
        recurrence.type = Mail::RecurrenceType::Daily;
        recurrence.first = interval < 0 ? 0 : interval;
    }
}

void SyncSAXHandler::ParseWeeklyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence)
{
    const int interval = ParseIntervalNode(rule);
    recurrence.type = Mail::RecurrenceType::Weekly;
    recurrence.first = interval < 0 ? 0 : interval;
    recurrence.second = ParseByDayNode(rule);
}

// first holds the interval in each form. second and third depend on type: a day of the month in
// second alone, or a position in second with the day mask in third.
void SyncSAXHandler::ParseMonthlyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence)
{
    const int interval = ParseIntervalNode(rule);
    recurrence.first = interval < 0 ? 0 : interval;
    int day = 0, ordinal = 0;
    // Month 0 asks for the limits of an unnamed month, 28 and 31. This test has to come before
    // ParseBySetPosNode, which would take the -1 of a 28,29,30,31 list for weekday position 5 with
    // an empty day mask.
    if (ParseMonthEndDay(rule, ShortestMonth(0), LongestMonth(0), day)) {
        recurrence.type = Mail::RecurrenceType::MonthlyByDay;
        recurrence.second = day;
        recurrence.toMonthEnd = TRUE;
    } else if (const int position = ParseBySetPosNode(rule)) {
        recurrence.type = Mail::RecurrenceType::MonthlyByWeekday;
        recurrence.second = position;
        // With a position the days count together: position 1 with MO through FR is the first
        // weekday of the month. An ordwk on the days is not read in this form.
        recurrence.third = ParseByDayNode(rule);
    } else if (ParseByDayOrdinalNode(rule, day, ordinal)) {
        recurrence.type = Mail::RecurrenceType::MonthlyByWeekday;
        recurrence.second = ordinal;
        recurrence.third = day;
    } else {
        recurrence.type = Mail::RecurrenceType::MonthlyByDay;
        recurrence.second = ParseByMonthDayNode(rule);
    }
}

// The tests run in the same order as for a monthly rule, but the fields shift: the interval goes
// to yearInterval, first takes the day or position, and the month goes to second for YearlyByDay
// and to third for YearlyByWeekday. A reader of _Recurrence has to look at type before the
// numbers.
void SyncSAXHandler::ParseYearlyRecurrence(IXMLDOMNode *rule, Mail::_Recurrence &recurrence)
{
    const int interval = ParseIntervalNode(rule);
    recurrence.yearInterval = interval < 0 ? 0 : interval;
    int day = 0, ordinal = 0;
    const int month = ParseByMonthNode(rule);
    // In February the limits are 28 and 29, so 28,29 at position -1 becomes day 29 with
    // toMonthEnd. In June both are 30, and only the single -1 matches.
    if (ParseMonthEndDay(rule, ShortestMonth(month), LongestMonth(month), day)) {
        recurrence.type = Mail::RecurrenceType::YearlyByDay;
        recurrence.first = day;
        recurrence.second = month;
        recurrence.toMonthEnd = TRUE;
    } else if (const int position = ParseBySetPosNode(rule)) {
        recurrence.type = Mail::RecurrenceType::YearlyByWeekday;
        recurrence.first = position;
        recurrence.second = ParseByDayNode(rule);
        recurrence.third = ParseByMonthNode(rule);
    } else if (ParseByDayOrdinalNode(rule, day, ordinal)) {
        recurrence.type = Mail::RecurrenceType::YearlyByWeekday;
        recurrence.first = ordinal;
        recurrence.second = day;
        recurrence.third = ParseByMonthNode(rule);
    } else {
        recurrence.type = Mail::RecurrenceType::YearlyByDay;
        recurrence.first = ParseByMonthDayNode(rule);
        recurrence.second = ParseByMonthNode(rule);
    }
}

// Gives 1 and writes date, or gives 0 and leaves date as it was. The value is a variant time:
// whole days, with the time of day as a fraction, so noon adds 0.5.
int SyncSAXHandler::ConvertUntilToDouble(const wchar_t *text, double &date)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ConvertUntilToDouble";
    if (!text || !*text) {
        Error(function, __LINE__)(L"no date to convert");
        return 0;
    }
    SYSTEMTIME local{};
    if (!Mail::DateStringToLocalSYSTEMTIME(text, local)) {
        Error(function, __LINE__)(L"could not convert string [%.64s] to Local SystemTime", text);
        return 0;
    }
    double value = 0.0;
    if (!SystemTimeToVariantTime(&local, &value)) {
        Error(function, __LINE__)(L"could not convert the system time to a double");
        return 0;
    }
    date = value;
    return 1;
}

// Delivers the end twice: as the variant time from ConvertUntilToDouble, and in until as written.
// until and utc are set only after both conversions have succeeded; -1.0 means there is no usable
// end.
double SyncSAXHandler::FindParseUntilNode(IXMLDOMNode *rule, FILETIME &until, BOOL *utc)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::FindParseUntilNode";
    Util::ScopedInterface<IXMLDOMNode> node;
    std::wstring text;
    if (!SelectSingle(rule, L"mail:until", node) || !Attr(node.Get(), L"d", text)) {
        return -1.0;
    }
    double date = 0.0;
    if (!ConvertUntilToDouble(text.c_str(), date)) {
        Error(function, __LINE__)(L"ConvertUntilToDouble() failed");
        return -1.0;
    }
    // The end as the server wrote it: a UTC time stays UTC (the series' zone reads it), a date
    // alone lasts to its last minute.
    SYSTEMTIME written{};
    FILETIME time{};
    if (!Mail::DateStringToSYSTEMTIME(text.c_str(), written)) {
        Error(function, __LINE__)(L"DateStringToSYSTEMTIME() failed");
        return -1.0;
    }
    // 20240315 has no T and so ends at 23:59 on 15 March in until. The returned double was made
    // before this step and does not include it.
    if (text.find(L'T') == std::wstring::npos) {
        written.wHour = 23;
        written.wMinute = 59;
    }
    if (!SystemTimeToFileTime(&written, &time)) {
        Error(function, __LINE__)(L"DateStringToSYSTEMTIME() failed");
        return -1.0;
    }
    until = time;
    if (utc) {
        *utc = text.find(L'Z') != std::wstring::npos ? TRUE : FALSE;
    }
    return date;
}

// The rule is built in a local object and set at the end, so a rule without freq leaves the
// component untouched. An unknown freq goes on and still gets its end and week start.
void SyncSAXHandler::ParseRecurRuleNode(IXMLDOMNode *rule)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseRecurRuleNode";
    if (!m_pCurComp) {
        return;
    }
    std::wstring freq;
    if (!Attr(rule, L"freq", freq)) {
        Error(function, __LINE__)(L"no frequency value");
        return;
    }
    Mail::_Recurrence recurrence;
    if (SameText(freq, L"DAI")) {
        ParseDailyRecurrence(rule, recurrence);
    } else if (SameText(freq, L"WEE")) {
        ParseWeeklyRecurrence(rule, recurrence);
    } else if (SameText(freq, L"MON")) {
        ParseMonthlyRecurrence(rule, recurrence);
    } else if (SameText(freq, L"YEA")) {
        ParseYearlyRecurrence(rule, recurrence);
    } else {
        Warning(function, __LINE__)(L"unknown frequency [%.16s]: a daily rule without fields", freq.c_str());
    }
    // A count goes before an until date: with both present, until is not read. untilFlag tells
    // whether endValue is a number of instances or a date.
    const int count = ParseCountNode(rule);
    if (count >= 0) {
        recurrence.untilFlag = FALSE;
        recurrence.endValue = count;
    } else {
        FILETIME until{};
        BOOL utc = FALSE;
        const double date = FindParseUntilNode(rule, until, &utc);
        if (date >= 0.0) {
            recurrence.untilFlag = TRUE;
            recurrence.endValue = date;
            recurrence.until = until;
            recurrence.untilUtc = utc;
        }
    }
    recurrence.weekStart = ParseWeekStartNode(rule);
    m_pCurComp->SetRecurrence(recurrence);
}

void SyncSAXHandler::ParseRecurAddNode(IXMLDOMNode *add)
{
    EachChildElement(add, [this](IXMLDOMNode *child, const std::wstring &name) {
        if (SameText(name, L"rule")) {
            ParseRecurRuleNode(child);
        }
    });
}

// Children are handled in document order, and unknown names are passed over. All three paths do
// nothing without m_pCurComp, so the component has to be current before its recur element is read.
void SyncSAXHandler::ParseRecurNode(IXMLDOMNode *recur)
{
    EachChildElement(recur, [this](IXMLDOMNode *child, const std::wstring &name) {
        if (SameText(name, L"add")) {
            ParseRecurAddNode(child);
        } else if (SameText(name, L"exclude")) {
            ParseRecurExcludeNode(child);
        } else if (SameText(name, L"cancel")) {
            ParseCancelNode(child);
        }
    });
}

void SyncSAXHandler::ParseRecurExcludeNode(IXMLDOMNode *exclude)
{
    EachChildElement(exclude, [this](IXMLDOMNode *dates, const std::wstring &name) {
        if (!SameText(name, L"dates")) {
            return;
        }
        std::wstring zone;
        const bool hasZone = Attr(dates, L"tz", zone);
        ParseExcludeDate(dates, hasZone ? zone.c_str() : nullptr);
    });
}

void SyncSAXHandler::ParseExcludeDate(IXMLDOMNode *dates, const wchar_t *zone)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseExcludeDate";
    Util::ScopedInterface<IXMLDOMNode> dtval;
    if (!m_pCurComp || !SelectSingle(dates, L"mail:dtval", dtval)) {
        return;
    }
    // A return leaves the callback, not the walk, so a date that is left out does not cost the
    // ones after it.
    EachChildElement(dtval.Get(), [&](IXMLDOMNode *date, const std::wstring &) {
        std::wstring text;
        if (!NonEmptyAttr(date, L"d", text)) {
            return;
        }
        if (!IsDateText(text)) {
            Error(function, __LINE__)(L"excluded date [%.64s] is no date: left out", text.c_str());
            return;
        }
        // With zone Europe/Paris, 20240315T100000 becomes TZID=Europe/Paris:20240315T100000;
        // FindExceptionIndex cuts a prefix of this shape off again.
        m_pCurComp->addExcludeNodeRecurId(Copy(zone ? L"TZID=" + std::wstring(zone) + L":" + text : text));
    });
}

void SyncSAXHandler::ParseCancelNode(IXMLDOMNode *cancel)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseCancelNode";
    std::wstring recurId;
    if (!m_pCurComp) {
        return;
    }
    if (!Attr(cancel, L"recurId", recurId)) {
        Error(function, __LINE__)(L"no recurId value");
        return;
    }
    if (!IsDateText(recurId)) {
        Error(function, __LINE__)(L"cancelled recurId [%.64s] is no date: left out", recurId.c_str());
        return;
    }
    m_pCurComp->addCancelNodeRecurId(Copy(recurId));
}

namespace {

// The date part a reply's recurrence id is compared on: the first 8 characters, upper case.
std::wstring DateKey(const wchar_t *text)
{
    // 20240315T100000 gives 20240315, so the time of day plays no part in the match. wcsnlen keeps
    // a shorter text from being read past its end.
    std::wstring key(text, wcsnlen(text, 8));
    for (wchar_t &c : key) {
        c = towupper(c);
    }
    return key;
}

}  // namespace

// Gives the position of the exception for the day of recurId, -1 when there is none, and -2
// without an id or an appointment. recurId has to be a bare date: a TZID= prefix is cut off the
// stored texts, not off this one.
int SyncSAXHandler::FindExceptionIndex(const wchar_t *recurId) const
{
    if (!recurId || !m_pAppt) {
        return -2;
    }
    // Exceptions are only ever appended: the index takes in the ones added since it was last used.
    if (m_pDatedAppt != m_pAppt || m_nDatedExceptions > m_pAppt->NumExceptions()) {
        // With another appointment, or fewer exceptions than already counted, the stored positions
        // mean nothing, so the index starts again from 0.
        m_exceptionDates.clear();
        m_pDatedAppt = m_pAppt;
        m_nDatedExceptions = 0;
    }
    // An exception is read once and then passed, even when it has no date yet, so it needs its
    // recurrence id before the first lookup that reaches it.
    for (; m_nDatedExceptions < m_pAppt->NumExceptions(); ++m_nDatedExceptions) {
        const Mail::Inv &exception = m_pAppt->ExceptionAt(m_nDatedExceptions);
        const wchar_t *text = exception.GetRecurId();
        if (!text && exception.NumComps() > 0) {
            text = exception.CompAt(0).GetStartDateString();
        }
        if (!text) {
            continue;
        }
        // Without this cut the key of TZID=Europe/Paris:20240315T100000 would be TZID=EUR.
        if (wcschr(text, L'=')) {
            if (const wchar_t *colon = wcschr(text, L':')) {
                text = colon + 1;
            }
        }
        // emplace keeps an entry that is already there: of two exceptions on one day, the one
        // added first is found.
        m_exceptionDates.emplace(DateKey(text), m_nDatedExceptions);
    }
    const auto found = m_exceptionDates.find(DateKey(recurId));
    return found == m_exceptionDates.end() ? -1 : found->second;
}

// The conversions that can fail come before the copy of the series is made, so a reply with an
// unusable date leaves the appointment unchanged.
void SyncSAXHandler::ParseReplyNode(IXMLDOMNode *reply)
{
    const wchar_t *function = L"Korvex::Sync::SaxHandlers::SyncSAXHandler::ParseReplyNode";
    if (!m_pAppt) {
        Error(function, __LINE__)(L"there is no current appointment item");
        return;
    }
    std::wstring recurId, ridZ, zoneId, ptst, at;
    const bool hasRecurId = NonEmptyAttr(reply, L"recurId", recurId);
    const bool hasRidZ = NonEmptyAttr(reply, L"ridZ", ridZ);
    const bool hasZone = Attr(reply, L"tz", zoneId);
    if (!Attr(reply, L"at", at)) {
        Error(function, __LINE__)(L"attendee not specified in reply node");
        return;
    }
    if (!Attr(reply, L"ptst", ptst)) {
        Error(function, __LINE__)(L"ptst not specified in reply node");
        return;
    }
    const bool hasSeries = m_pAppt->HasDefaultInv() != FALSE;
    if (!hasRecurId && hasSeries) {
        if (m_pAppt->GetDefaultInv().NumComps() > 0) {
            SetReplyStatus(m_pAppt->GetDefaultInv().CompAt(0), at, ptst);
        }
        return;
    }
    // Without a series, a reply lacking recurId comes here with null, gets -2 and is dropped. Past
    // that test recurId is present.
    const int index = FindExceptionIndex(hasRecurId ? recurId.c_str() : nullptr);
    if (index == -2) {
        return;
    }
    if (index >= 0) {
        Mail::Inv &exception = m_pAppt->ExceptionAt(index);
        if (exception.NumComps() > 0) {
            SetReplyStatus(exception.CompAt(0), at, ptst);
        }
        return;
    }
    if (!hasSeries) {
        Error(function, __LINE__)(L"Ignoring reply node with no matching exception");
        return;
    }
    const Mail::Inv &series = m_pAppt->GetDefaultInv();
    if (series.NumComps() == 0) {
        return;
    }
    const Mail::Comp &seriesComp = series.CompAt(0);
    double seriesStart = 0.0, seriesEnd = 0.0;
    if (!seriesComp.GetStartDateString() ||
        !Mail::ConvertDateStringToTzDouble(seriesComp.GetStartDateString(), seriesComp.GetStartDateTimeZone(),
                                           seriesStart)) {
        Error(function, __LINE__)(L"Failed to convert start date");
        return;
    }
    if (!seriesComp.GetEndDateString() ||
        !Mail::ConvertDateStringToTzDouble(seriesComp.GetEndDateString(), seriesComp.GetEndDateTimeZone(), seriesEnd)) {
        Error(function, __LINE__)(L"Failed to convert end date");
        return;
    }
    // An all-day item goes by dates, which a UTC time could move to the neighbouring day, so it
    // keeps recurId even when ridZ is given.
    const bool utc = hasRidZ && !seriesComp.GetIsAllDay();
    const std::wstring &startText = utc ? ridZ : recurId;
    SYSTEMTIME startTime{};
    if (!Mail::DateStringToSYSTEMTIME(startText.c_str(), startTime)) {
        Error(function, __LINE__)(L"Failed to convert recurId to system time");
        return;
    }
    double start = 0.0;
    if (!SystemTimeToVariantTime(&startTime, &start)) {
        Error(function, __LINE__)(L"Failed to convert recurId to variant time");
        return;
    }
    SYSTEMTIME endTime{};
    // Variant times count in days: a series from 10:00 to 11:30 is 0.0625 long, so an instance
    // starting at 14:00 ends at 15:30. The sum also carries past midnight and month ends.
    if (!VariantTimeToSystemTime(start + (seriesEnd - seriesStart), &endTime)) {
        Error(function, __LINE__)(L"Failed to convert the instance end");
        return;
    }
    Mail::Inv *clone = series.Clone();
    if (!clone || clone->NumComps() == 0) {
        clone->destroy();
        return;
    }
    clone->SetReply(TRUE);
    // The id stays recurId even when the start comes from ridZ, because the lookup goes by its
    // day: 20240315T230000 in New York is 20240316T030000Z, which would give another key.
    clone->SetRecurId(recurId.c_str());
    Mail::Comp &comp = clone->CompAt(0);
    comp.SetStartDateString(startText.c_str());
    comp.SetStartDate(start);
    // The zones with their rules are the series invite's (the clone holds their ids only); the
    // appointment keeps that invite as long as the exception.
    Mail::TimeZone *zone = hasZone ? series.TimeZoneById(zoneId.c_str()) : nullptr;
    // A UTC start carries no zone. Otherwise the reply's zone is used if the series knows it, and
    // the clone's own if not.
    comp.SetStartDateTimeZone(utc ? nullptr : zone ? zone : comp.GetStartDateTimeZone());
    comp.SetEndDateTimeZone(utc ? nullptr : zone ? zone : comp.GetEndDateTimeZone());
    wchar_t end[32];
    swprintf(end, 32, L"%04d%02d%02dT%02d%02d%02d%ls", endTime.wYear, endTime.wMonth, endTime.wDay, endTime.wHour,
             endTime.wMinute, endTime.wSecond, utc || !hasZone ? L"Z" : L"");
    comp.SetEndDateString(end);
    comp.SetEndDate(start + (seriesEnd - seriesStart));
    comp.SetIsException(TRUE);
    // The clone brought the series' rule along; an exception is one instance and must not repeat.
    comp.ClearRecurrence();
    SetReplyStatus(comp, at, ptst);
    // Added last, complete with id and answer. The next lookup takes it into the index, so another
    // attendee's reply for the same day lands on it instead of making a second copy.
    m_pAppt->addException(clone);
}

}  // namespace Korvex::Sync::SaxHandlers
