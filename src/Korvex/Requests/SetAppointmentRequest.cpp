/*
 * Turns a calendar item or task into the SOAP call that stores it. The constructor drives
 * everything: it builds the call element with the default invitation, the exceptions and the
 * cancelled exceptions, each as a wrapper holding an m with the invitation, subject, bodies and
 * upload tokens. The uid, the attachment map and the default invitation sit in members while the
 * tree is built, so the helpers can reach them, and are cleared once the call is in the body. A
 * helper whose element cannot be created leaves it out and the rest still goes.
 */
#include "Requests/SetAppointmentRequest.h"

#include <cwchar>

#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"
#include "KorvexTrace.h"
#include "Mapi/Appointment.h"
#include "Mapi/Attendee.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/TimeZone.h"
#include "Requests/RequestTexts.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"

namespace Korvex::Rpc {

using Util::ScopedInterface;

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Requests\\SetAppointmentRequest.cpp";

bool Empty(const wchar_t *text)
{
    return !text || !*text;
}

std::wstring Decimal(long long value)
{
    return RequestTexts::Decimal(value);
}

// Takes over a date text of the time helpers.
std::wstring TakeDate(wchar_t *text)
{
    std::wstring taken = text ? text : L"";
    Util::SafeDelete(text);
    return taken;
}

// Compares ids without regard to case, a null id counting as an empty one. Both zones must be
// non-null, so AddInvite tests startZone and endZone before the call.
bool SameZoneId(const Mail::TimeZone *a, const Mail::TimeZone *b)
{
    const wchar_t *first = a->GetId() ? a->GetId() : L"";
    const wchar_t *second = b->GetId() ? b->GetId() : L"";
    return _wcsicmp(first, second) == 0;
}

// The index is the bit number in a recurrence day mask and the day number of a week start, with
// Sunday as 0.
const wchar_t *const kWeekDays[] = {L"SU", L"MO", L"TU", L"WE", L"TH", L"FR", L"SA"};
// Bits 1 to 5 of the day mask: 2 + 4 + 8 + 16 + 32 = 62, Monday to Friday in kWeekDays.
constexpr int kMondayToFriday = 62;

}  // namespace

SetAppointmentRequest::SetAppointmentRequest(Mail::Appointment &appointment, Mail::MailItemType kind,
                                             const Attachments *attachments, const Mail::TagIdList &tagIds,
                                             const Mail::TagNameList &tagNames, long folderId)
    : m_pAttachments(attachments), m_nTargetZoneTime(appointment.GetTargetZoneTime())
{
    const wchar_t *callName = kind == Mail::Item_Appointment ? L"SetAppointmentRequest" : L"SetTaskRequest";
    InitCallName(callName);
    ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(callName, SoapNames::kMailNs, call.Out()))) {
        return;
    }
    Dom::SetAttribute(call.Get(), L"l", Decimal(folderId).c_str());

    m_pszUid = appointment.GetUid();
    if (appointment.HasDefaultInv()) {
        // AddInvite reads m_pDefaultInv for exceptions only, so it may still be null here. It has
        // to be set before the loops below, which need it for the form of exceptId.
        AddDefault(call.Get(), appointment.GetDefaultInv());
        m_pDefaultInv = &appointment.GetDefaultInv();
    }
    for (int i = 0; i < appointment.NumExceptions(); ++i) {
        AddException(call.Get(), appointment.ExceptionAt(i), 0);
    }
    for (int i = 0; i < appointment.NumCancelExceptions(); ++i) {
        AddException(call.Get(), appointment.CancelExceptionAt(i), 1);
    }

    RequestTexts::SetTags(call.Get(), RequestTexts::SessionCapabilities(), RequestTexts::JoinNames(&tagNames),
                          RequestTexts::JoinIds(&tagIds), true);

    // A FILETIME with both halves zero means no alarm and writes nothing. Otherwise the Unix
    // seconds get three zeros appended to become milliseconds: 1700000000 is written as
    // 1700000000000.
    const FILETIME &nextAlarm = appointment.GetNextAlarm();
    if (nextAlarm.dwLowDateTime || nextAlarm.dwHighDateTime) {
        long long seconds = 0;
        Util::FileTimeToUnixTime64(nextAlarm, seconds);
        Dom::SetAttribute(call.Get(), L"nextAlarm", (Decimal(seconds) + L"000").c_str());
    }
    AppendToSoapBody(call.Get());
    // Nothing of the caller's is kept past the constructor.
    m_pszUid = nullptr;
    m_pAttachments = nullptr;
    m_pDefaultInv = nullptr;
}

// Rewrites ":" as "." and ";" as " /", so "(GMT-05:00) A;B" becomes "(GMT-05.00) A /B".
// AddTimezone and AddDateNode must both use it, or a date's tz would no longer match the id of its
// tz element. Null gives an empty text.
std::wstring SetAppointmentRequest::ZoneIdText(const wchar_t *id)
{
    std::wstring text;
    for (const wchar_t *c = id ? id : L""; *c; ++c) {
        if (*c == L':') {
            text += L'.';
        } else if (*c == L';') {
            text += L" /";
        } else {
            text += *c;
        }
    }
    return text;
}

// Creates a named element and appends it to parent at once, so attributes and children are added
// while it already sits in the tree, and siblings appear in the order of the calls. On false the
// caller must not fill the child in.
bool SetAppointmentRequest::Child(IXMLDOMElement *parent, const wchar_t *name, ScopedInterface<IXMLDOMElement> &child)
{
    if (FAILED(Dom::CreateElement(GetDocument(), name, child.Out())) || !child) {
        return false;
    }
    return SUCCEEDED(Dom::AppendChild(parent, child.Get()));
}

void SetAppointmentRequest::AddDefault(IXMLDOMElement *parent, const Mail::Inv &inv)
{
    ScopedInterface<IXMLDOMElement> element;
    if (!Child(parent, L"default", element)) {
        return;
    }
    if (inv.NumComps() > 0) {
        Dom::SetAttribute(element.Get(), L"ptst", inv.CompAt(0).GetMyPartStat().ToString());
    }
    AddMsg(element.Get(), inv, 0, 0);
}

void SetAppointmentRequest::AddException(IXMLDOMElement *parent, const Mail::Inv &inv, int cancel)
{
    ScopedInterface<IXMLDOMElement> element;
    if (!Child(parent, cancel ? L"cancel" : L"except", element)) {
        return;
    }
    if (!cancel && inv.NumComps() > 0) {
        Dom::SetAttribute(element.Get(), L"ptst", inv.CompAt(0).GetMyPartStat().ToString());
    }
    AddMsg(element.Get(), inv, 1, cancel);
}

// Builds m detached and appends it last, so the parent gets it with its content in place. The
// order inside is zones, inv, subject, bodies, attachments.
void SetAppointmentRequest::AddMsg(IXMLDOMElement *parent, const Mail::Inv &inv, int exception, int cancel)
{
    ScopedInterface<IXMLDOMElement> m;
    if (FAILED(Dom::CreateElement(GetDocument(), L"m", m.Out())) || !m) {
        return;
    }
    // An invitation without a component has no inv and no subject; its bodies and attachments go.
    if (inv.NumComps() > 0) {
        AddInvite(m.Get(), inv, exception, cancel);
        AddSubject(m.Get(), inv.CompAt(0));
    }
    ProcessBody(m.Get(), inv);
    AddAttachments(m.Get(), inv);
    Dom::AppendChild(parent, m.Get());
}

// Works on the first component alone; the caller has checked that there is one. The inv is created
// detached and joins m in the last step, after the tz elements that AddTimezone appends to m
// directly, so the zones stand before the inv whose dates name them.
void SetAppointmentRequest::AddInvite(IXMLDOMElement *m, const Mail::Inv &inv, int exception, int cancel)
{
    const Mail::Comp &comp = inv.CompAt(0);
    const bool task = comp.GetIsTask() != FALSE;
    ScopedInterface<IXMLDOMElement> element;
    if (FAILED(Dom::CreateElement(GetDocument(), L"inv", element.Out())) || !element) {
        return;
    }
    IXMLDOMElement *invElement = element.Get();
    if (!(exception && cancel)) {
        Dom::SetAttribute(invElement, L"method", L"REQUEST");
    }
    Dom::SetAttribute(invElement, L"fb", comp.GetBusyStatus().ToString());
    Dom::SetAttribute(invElement, L"transp", comp.GetOpaque() ? L"O" : L"T");
    Dom::SetAttribute(invElement, L"allDay", comp.GetIsAllDay() ? L"1" : L"0");
    Dom::SetAttribute(invElement, L"name", comp.GetSubject());
    Dom::SetAttribute(invElement, L"loc", comp.GetLocation());
    Dom::SetAttribute(invElement, L"seq", Decimal(inv.GetSeqId()).c_str());
    // The update time is written only for the organizer and only when it is not zero; three zeros
    // turn its seconds into milliseconds.
    if (comp.GetIsOrganizer() && comp.GetUpdateTimeUnix() != 0) {
        Dom::SetAttribute(invElement, L"d", (std::to_wstring(comp.GetUpdateTimeUnix()) + L"000").c_str());
    }
    // Values 1, 2 and 3 all become PRI, so their difference does not reach the server. A value
    // outside 0 to 3 is logged and leaves class out, while the rest of the invitation still goes.
    const long sensitivity = comp.GetItemSensitivity();
    if (sensitivity == 0) {
        Dom::SetAttribute(invElement, L"class", L"PUB");
    } else if (sensitivity >= 1 && sensitivity <= 3) {
        Dom::SetAttribute(invElement, L"class", L"PRI");
    } else {
        KVX_RPC_ERROR(L"Korvex::Rpc::SetAppointmentRequest::AddInvite")(L"Unsupported item sensitivity %d",
                                                                        static_cast<int>(sensitivity));
    }
    Dom::SetAttribute(invElement, L"neverSent", Decimal(comp.GetIsNeverSent()).c_str());
    Dom::SetAttribute(invElement, L"draft", Decimal(comp.GetIsDraft()).c_str());
    if (task) {
        Dom::SetAttribute(invElement, L"percentComplete", Decimal(comp.GetPercentComplete()).c_str());
        Dom::SetAttribute(invElement, L"priority", comp.GetImportance().ToString());
        if (Mail::DateIsInitialized(comp.GetCompletedDate())) {
            const std::wstring completed =
                TakeDate(Util::VariantTimeToKorvexDateStr(comp.GetCompletedDate(), true, true));
            if (!completed.empty()) {
                Dom::SetAttribute(invElement, L"completed", completed.c_str());
            }
        }
    }
    if (m_pszUid) {
        Dom::SetAttribute(invElement, L"uid", m_pszUid);
    }
    // A task always carries its status. An appointment carries one only after a response other
    // than NeedsAction or None.
    if (task) {
        Dom::SetAttribute(invElement, L"status", comp.GetTaskStatus().ToString());
    } else {
        const auto response = comp.GetResponseStatus().GetResponseStatusValue();
        if (response != Mail::Comp::ResponseStatus::NeedsAction && response != Mail::Comp::ResponseStatus::None) {
            Dom::SetAttribute(invElement, L"status", comp.GetStatus().ToString());
        }
    }

    // Null zones for a task mean that it gets no tz element and that its s and e carry no tz.
    const Mail::TimeZone *startZone = task ? nullptr : comp.GetStartDateTimeZone();
    const Mail::TimeZone *endZone = task ? nullptr : comp.GetEndDateTimeZone();
    if (!task) {
        AddTimezone(m, startZone);
        // The end zone needs its own tz element only when its id differs from the start zone's;
        // otherwise the same definition would be written twice.
        if (endZone && (!startZone || !SameZoneId(startZone, endZone))) {
            AddTimezone(m, endZone);
        }
    }
    const bool withTime = !task && !comp.GetIsAllDay();

    // A cancelled occurrence is named by the date it had in the series, so s takes the original
    // date and there is no e. An uninitialised date is left out.
    if (!cancel) {
        if (Mail::DateIsInitialized(comp.GetStartDate())) {
            AddDateNode(L"s", comp.GetStartDate(), withTime, startZone, invElement);
        }
        if (Mail::DateIsInitialized(comp.GetEndDate())) {
            AddDateNode(L"e", comp.GetEndDate(), withTime, endZone, invElement);
        }
    } else if (Mail::DateIsInitialized(comp.GetOrigDate())) {
        AddDateNode(L"s", comp.GetOrigDate(), withTime, startZone, invElement);
    }
    // Identifies the occurrence this exception stands for. Whether the id has a time follows the
    // series' all-day flag and not the exception's own: an all-day exception to a 10:00 meeting
    // still gets an id with a time. Without a default component the exception's own flag decides.
    if (exception && Mail::DateIsInitialized(comp.GetOrigDate())) {
        const Mail::Comp &decider =
            m_pDefaultInv && m_pDefaultInv->NumComps() > 0 ? m_pDefaultInv->CompAt(0) : comp;
        AddDateNode(L"exceptId", comp.GetOrigDate(), decider.GetIsAllDay() != 1, comp.GetStartDateTimeZone(),
                    invElement);
    }
    AddOrganizer(invElement, comp);
    AddAttendees(invElement, comp);
    AddRecurrence(invElement, comp);
    AddAlarm(invElement, comp);
    // These task values travel as named xprops. Work values of zero or less and null texts are
    // left out, while an empty text is still written.
    if (task) {
        if (comp.GetTotalWork() > 0) {
            AddXPropNode(invElement, L"X-KORVEX-TASK-TOTAL-WORK", Decimal(comp.GetTotalWork()).c_str());
        }
        if (comp.GetActualWork() > 0) {
            AddXPropNode(invElement, L"X-KORVEX-TASK-ACTUAL-WORK", Decimal(comp.GetActualWork()).c_str());
        }
        if (comp.GetCompanies()) {
            AddXPropNode(invElement, L"X-KORVEX-TASK-COMPANIES", comp.GetCompanies());
        }
        if (comp.GetMileage()) {
            AddXPropNode(invElement, L"X-KORVEX-TASK-MILEAGE", comp.GetMileage());
        }
        if (comp.GetBillingInformation()) {
            AddXPropNode(invElement, L"X-KORVEX-TASK-BILLING", comp.GetBillingInformation());
        }
    }
    Dom::AppendChild(m, invElement);
}

// A null zone writes nothing, so callers may pass it unchecked. Without a transition the element
// holds only the id and the standard offset.
void SetAppointmentRequest::AddTimezone(IXMLDOMElement *parent, const Mail::TimeZone *zone)
{
    ScopedInterface<IXMLDOMElement> tz;
    if (!zone || !Child(parent, L"tz", tz)) {
        return;
    }
    Dom::SetAttribute(tz.Get(), L"id", ZoneIdText(zone->GetId()).c_str());
    Dom::SetAttribute(tz.Get(), L"stdoff", Decimal(zone->GetStandardOffset()).c_str());
    if (zone->HasTransition()) {
        Dom::SetAttribute(tz.Get(), L"dayoff", Decimal(zone->GetDaylightOffset()).c_str());
        SYSTEMTIME rule{};
        zone->GetStandardStart(rule);
        AddTimezoneTransition(tz.Get(), L"standard", rule);
        zone->GetDaylightStart(rule);
        AddTimezoneTransition(tz.Get(), L"daylight", rule);
    }
}

// Writes a Windows day-in-month rule, where wDay counts the weeks with 5 as the last and
// wDayOfWeek starts at 0 for Sunday. The last Sunday of October at 03:00 (wMonth 10, wDay 5,
// wDayOfWeek 0, wHour 3) becomes week -1, wkday 1, mon 10, hour 3.
void SetAppointmentRequest::AddTimezoneTransition(IXMLDOMElement *parent, const wchar_t *name, const SYSTEMTIME &rule)
{
    ScopedInterface<IXMLDOMElement> element;
    if (!Child(parent, name, element)) {
        return;
    }
    const int week = static_cast<short>(rule.wDay);  // a stored -1 reads back as the last week too
    Dom::SetAttribute(element.Get(), L"week", Decimal(week >= 5 || week < 0 ? -1 : week).c_str());
    Dom::SetAttribute(element.Get(), L"wkday", Decimal(rule.wDayOfWeek + 1).c_str());
    Dom::SetAttribute(element.Get(), L"mon", Decimal(rule.wMonth).c_str());
    Dom::SetAttribute(element.Get(), L"hour", Decimal(rule.wHour).c_str());
    Dom::SetAttribute(element.Get(), L"min", Decimal(rule.wMinute).c_str());
    Dom::SetAttribute(element.Get(), L"sec", Decimal(rule.wSecond).c_str());
}

// Picks the form by precedence: target-zone time goes out unconverted whatever the zone, then a
// missing zone chooses between UTC and a plain date, and a given zone has its rules passed to the
// converter.
std::wstring SetAppointmentRequest::DateText(double time, bool withTime, const Mail::TimeZone *zone) const
{
    if (m_nTargetZoneTime) {
        return TakeDate(Util::VariantTimeToKorvexDateStr(time, withTime, false));  // as stored
    }
    if (!zone) {
        // With a time: the UTC form. A date alone stays in the machine's zone, as stored.
        return withTime ? TakeDate(Util::VariantTimeToTzSpecificTimeStr(time, true, nullptr))
                        : TakeDate(Util::VariantTimeToKorvexDateStr(time, false, false));
    }
    TIME_ZONE_INFORMATION info{};
    zone->PopulateTimeZoneInfo(info);
    return TakeDate(Util::VariantTimeToTzSpecificTimeStr(time, withTime, &info));
}

void SetAppointmentRequest::AddDateNode(const wchar_t *name, double time, bool withTime, const Mail::TimeZone *zone,
                                        IXMLDOMElement *parent)
{
    ScopedInterface<IXMLDOMElement> element;
    if (FAILED(Dom::CreateElement(GetDocument(), name, element.Out())) || !element) {
        return;
    }
    Dom::SetAttribute(element.Get(), L"d", DateText(time, withTime, zone).c_str());
    if (zone) {
        Dom::SetAttribute(element.Get(), L"tz", ZoneIdText(zone->GetId()).c_str());
    }
    Dom::AppendChild(parent, element.Get());
}

void SetAppointmentRequest::AddOrganizer(IXMLDOMElement *inv, const Mail::Comp &comp)
{
    if (!comp.HasOrganizer()) {
        return;  // no organizer record: no or
    }
    const Mail::Attendee &organizer = comp.GetOrganizer();
    ScopedInterface<IXMLDOMElement> element;
    if (!Child(inv, L"or", element)) {
        return;
    }
    if (!Empty(organizer.GetDisplayName())) {
        Dom::SetAttribute(element.Get(), L"name", organizer.GetDisplayName());
    }
    if (!Empty(organizer.GetEmail())) {
        Dom::SetAttribute(element.Get(), L"a", organizer.GetEmail());
    }
    // The sender is named only when it differs from the organizer's address without regard to
    // case, and not at all when IsBESKVX is true. A missing address compares as empty, so a
    // non-empty sender is then written.
    const wchar_t *sentBy = organizer.GetSentBy();
    if (!Mapi::IsBESKVX() && !Empty(sentBy) && _wcsicmp(sentBy, organizer.GetEmail() ? organizer.GetEmail() : L"")) {
        Dom::SetAttribute(element.Get(), L"sentBy", sentBy);
    }
}

// Writes one at per attendee in list order; one whose element fails is skipped and the others
// still go.
void SetAppointmentRequest::AddAttendees(IXMLDOMElement *inv, const Mail::Comp &comp)
{
    for (int i = 0; i < comp.GetNumAttendees(); ++i) {
        const Mail::Attendee &attendee = comp.GetAttendeeAt(i);
        ScopedInterface<IXMLDOMElement> at;
        if (!Child(inv, L"at", at)) {
            continue;
        }
        if (attendee.GetDisplayName()) {
            Dom::SetAttribute(at.Get(), L"d", attendee.GetDisplayName());
        }
        Dom::SetAttribute(at.Get(), L"a", attendee.GetEmail());
        Dom::SetAttribute(at.Get(), L"role", attendee.GetRole().ToString());
        if (attendee.GetUserType().GetUserTypeValue() == Mail::Attendee::UserType::Resource) {
            Dom::SetAttribute(at.Get(), L"cutype", attendee.GetUserType().ToString());
        }
        Dom::SetAttribute(at.Get(), L"ptst", attendee.GetPartStatus().ToString());
        Dom::SetAttribute(at.Get(), L"rsvp", Empty(attendee.GetRsvp()) ? L"0" : attendee.GetRsvp());
    }
}

void SetAppointmentRequest::AddRecurrence(IXMLDOMElement *inv, const Mail::Comp &comp)
{
    if (!comp.GetIsRecurring()) {
        return;
    }
    ScopedInterface<IXMLDOMElement> recur, add, rule;
    if (!Child(inv, L"recur", recur) || !Child(recur.Get(), L"add", add) || !Child(add.Get(), L"rule", rule)) {
        return;
    }
    const Mail::_Recurrence &recurrence = comp.GetRecurrence();
    // The meaning of first, second and third changes with the kind. Daily and weekly hold interval
    // and day mask; monthly by day holds interval and day; monthly by weekday holds interval,
    // instance and day mask; yearly by day holds day and month; yearly by weekday holds instance,
    // day mask and month.
    switch (recurrence.type.GetRecurrenceTypeValue()) {
    case Mail::RecurrenceType::Daily:
        SetDailyRecurrence(rule.Get(), recurrence);
        break;
    case Mail::RecurrenceType::MonthlyByDay:
        SetMonthlyRecurrence(rule.Get(), recurrence);
        break;
    case Mail::RecurrenceType::MonthlyByWeekday:
        SetMonthNthRecurrence(rule.Get(), recurrence);
        break;
    case Mail::RecurrenceType::Weekly:
        SetWeeklyRecurrence(rule.Get(), recurrence);
        break;
    case Mail::RecurrenceType::YearlyByDay:
        SetYearlyRecurrence(rule.Get(), recurrence);
        break;
    case Mail::RecurrenceType::YearlyByWeekday:
        SetYearNthRecurrence(rule.Get(), recurrence);
        break;
    default:
        break;  // an unknown kind: no freq and no children
    }
    // The end of the rule comes last.
    if (recurrence.untilFlag) {
        ScopedInterface<IXMLDOMElement> until;
        if (Child(rule.Get(), L"until", until)) {
            const Mail::TimeZone *zone = comp.GetIsTask() ? nullptr : comp.GetStartDateTimeZone();
            Dom::SetAttribute(until.Get(), L"d", DateText(recurrence.endValue, false, zone).c_str());
        }
    } else if (static_cast<int>(recurrence.endValue) != 0) {
        ScopedInterface<IXMLDOMElement> count;
        if (Child(rule.Get(), L"count", count)) {
            Dom::SetAttribute(count.Get(), L"num", Decimal(static_cast<int>(recurrence.endValue)).c_str());
        }
    }
}

void SetAppointmentRequest::SetDailyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence)
{
    AddFrequency(rule, L"DAI");
    AddInterval(rule, recurrence.first);
    AddDayOfWeek(rule, recurrence.second);
}

void SetAppointmentRequest::SetWeeklyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence)
{
    // Every weekday is kept as a weekly rule of interval 0; the server takes it as daily.
    if (recurrence.second == kMondayToFriday && recurrence.first == 0) {
        AddFrequency(rule, L"DAI");
        AddInterval(rule, 1);
    } else {
        AddFrequency(rule, L"WEE");
        AddInterval(rule, recurrence.first);
        AddWeekStart(rule, recurrence.weekStart);
    }
    AddDayOfWeek(rule, recurrence.second);
}

void SetAppointmentRequest::SetMonthlyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence)
{
    AddFrequency(rule, L"MON");
    AddInterval(rule, recurrence.first);
    // Day 28 exists in each month, so the month-end handling in AddDayOfMonth starts above it.
    AddDayOfMonth(rule, recurrence, recurrence.second, 28, 31);
}

// With first 1, second 2 and third 4 the rule is the second Tuesday of each month: ival 1, wkday
// TU, poslist 2.
void SetAppointmentRequest::SetMonthNthRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence)
{
    AddFrequency(rule, L"MON");
    AddInterval(rule, recurrence.first);
    AddDayOfWeek(rule, recurrence.third);
    AddInstance(rule, recurrence.second);
}

void SetAppointmentRequest::SetYearlyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence)
{
    static const int longest[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month = recurrence.second;
    const int most = month >= 1 && month <= 12 ? longest[month - 1] : 31;
    AddFrequency(rule, L"YEA");
    if (recurrence.yearInterval > 1) {
        AddInterval(rule, recurrence.yearInterval);
    }
    // Outside February both limits are the month's length, so a day within the month is written as
    // it is. February passes 28 and 29: day 29 with toMonthEnd becomes -1, which is the 28th in
    // common years. A month outside 1 to 12 counts as 31 days long.
    AddDayOfMonth(rule, recurrence, recurrence.first, month == 2 ? 28 : most, most);
    AddMonthOfYear(rule, recurrence.second);
}

// With first 4, second 16 and third 11 the rule is the fourth Thursday of November: poslist 4,
// wkday TH, molist 11.
void SetAppointmentRequest::SetYearNthRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence)
{
    AddFrequency(rule, L"YEA");
    if (recurrence.yearInterval > 1) {
        AddInterval(rule, recurrence.yearInterval);
    }
    AddDayOfWeek(rule, recurrence.second);
    AddMonthOfYear(rule, recurrence.third);
    AddInstance(rule, recurrence.first);
}

void SetAppointmentRequest::AddFrequency(IXMLDOMElement *rule, const wchar_t *frequency)
{
    Dom::SetAttribute(rule, L"freq", frequency);
}

void SetAppointmentRequest::AddInterval(IXMLDOMElement *rule, int interval)
{
    ScopedInterface<IXMLDOMElement> element;
    if (Child(rule, L"interval", element)) {
        Dom::SetAttribute(element.Get(), L"ival", Decimal(interval).c_str());
    }
}

// Bit 0 is Sunday and bit 6 Saturday, so mask 42 (2 + 8 + 32) writes MO, WE and FR. Mask 0 is
// tested before Child so that no empty byday is appended; higher bits are ignored.
void SetAppointmentRequest::AddDayOfWeek(IXMLDOMElement *rule, int mask)
{
    ScopedInterface<IXMLDOMElement> byday;
    if (mask == 0 || !Child(rule, L"byday", byday)) {
        return;
    }
    for (int bit = 0; bit < 7; ++bit) {
        ScopedInterface<IXMLDOMElement> day;
        if ((mask & (1 << bit)) && Child(byday.Get(), L"wkday", day)) {
            Dom::SetAttribute(day.Get(), L"day", kWeekDays[bit]);
        }
    }
}

void SetAppointmentRequest::AddDayOfMonth(IXMLDOMElement *rule, int day)
{
    ScopedInterface<IXMLDOMElement> element;
    if (Child(rule, L"bymonthday", element)) {
        Dom::SetAttribute(element.Get(), L"modaylist", Decimal(day).c_str());
    }
}

void SetAppointmentRequest::AddDayOfMonth(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence, int day,
                                          int shortest, int longest)
{
    if (!recurrence.toMonthEnd || day <= shortest) {
        AddDayOfMonth(rule, day);
        return;
    }
    // The month's last day (-1) for its longest day; else the last of the days from the
    // shortest month's end up to the day.
    ScopedInterface<IXMLDOMElement> element, setpos;
    if (!Child(rule, L"bymonthday", element)) {
        return;
    }
    // For shortest 28 and longest 31, day 30 gives modaylist 28,29,30 with poslist -1: the rule
    // picks the last of these that the month has, so 30 in April and 28 or 29 in February. Day 31
    // gives just -1 and no bysetpos.
    std::wstring days = day >= longest ? L"-1" : Decimal(shortest);
    for (int d = shortest + 1; d <= day && day < longest; ++d) {
        days += L"," + Decimal(d);
    }
    Dom::SetAttribute(element.Get(), L"modaylist", days.c_str());
    if (day < longest && Child(rule, L"bysetpos", setpos)) {
        Dom::SetAttribute(setpos.Get(), L"poslist", L"-1");
    }
}

// Monday is left out, being the iCalendar default week start. The range test guards the kWeekDays
// index, and Child comes last in the condition so that no empty wkst is appended.
void SetAppointmentRequest::AddWeekStart(IXMLDOMElement *rule, int day)
{
    ScopedInterface<IXMLDOMElement> element;
    if (day != 1 && day >= 0 && day < 7 && Child(rule, L"wkst", element)) {
        Dom::SetAttribute(element.Get(), L"day", kWeekDays[day]);
    }
}

void SetAppointmentRequest::AddMonthOfYear(IXMLDOMElement *rule, int month)
{
    ScopedInterface<IXMLDOMElement> element;
    if (Child(rule, L"bymonth", element)) {
        Dom::SetAttribute(element.Get(), L"molist", Decimal(month).c_str());
    }
}

// Values up to 4 go out unchanged; with mask 2, instance 5 gives poslist -1 and so the last
// Monday.
void SetAppointmentRequest::AddInstance(IXMLDOMElement *rule, int instance)
{
    ScopedInterface<IXMLDOMElement> element;
    if (Child(rule, L"bysetpos", element)) {
        Dom::SetAttribute(element.Get(), L"poslist", Decimal(instance <= 4 ? instance : -1).c_str());  // 5: the last
    }
}

void SetAppointmentRequest::AddAlarm(IXMLDOMElement *inv, const Mail::Comp &comp)
{
    const Mail::_Alarm &alarm = comp.GetAlarm();
    ScopedInterface<IXMLDOMElement> element, trigger, when, desc;
    if (!alarm.set || !Child(inv, L"alarm", element)) {
        return;
    }
    Dom::SetAttribute(element.Get(), L"action", L"DISPLAY");
    if (Child(element.Get(), L"trigger", trigger)) {
        // A task fires at an absolute time, taken from alarm.trigger as it stands. An appointment
        // fires relative to its start: minutesBefore 15 gives m 15 with neg 1, a quarter of an
        // hour before START.
        if (comp.GetIsTask()) {
            if (Child(trigger.Get(), L"abs", when)) {
                Dom::SetAttribute(when.Get(), L"d", alarm.trigger);
            }
        } else if (Child(trigger.Get(), L"rel", when)) {
            Dom::SetAttribute(when.Get(), L"related", L"START");
            Dom::SetAttribute(when.Get(), L"neg", L"1");
            Dom::SetAttribute(when.Get(), L"m", Decimal(alarm.minutesBefore).c_str());
        }
    }
    Child(element.Get(), L"desc", desc);
    if (alarm.xPropName || alarm.xPropValue) {
        AddXPropNode(element.Get(), alarm.xPropName, alarm.xPropValue);
    }
}

// Name and value are written independently, so a null one leaves only its own attribute out.
void SetAppointmentRequest::AddXPropNode(IXMLDOMElement *parent, const wchar_t *name, const wchar_t *value)
{
    ScopedInterface<IXMLDOMElement> xprop;
    if (!Child(parent, L"xprop", xprop)) {
        return;
    }
    if (name) {
        Dom::SetAttribute(xprop.Get(), L"name", name);
    }
    if (value) {
        Dom::SetAttribute(xprop.Get(), L"value", value);
    }
}

void SetAppointmentRequest::AddSubject(IXMLDOMElement *m, const Mail::Comp &comp)
{
    if (!Empty(comp.GetSubject())) {
        Dom::AppendOwned(m, Dom::NewTextElement(GetDocument(), L"su", comp.GetSubject()));
    }
}

// The plain body decides: without it neither body is written. Plain text alone gives a single
// text/plain part; with HTML the outer mp is multipart/alternative around two parts.
void SetAppointmentRequest::ProcessBody(IXMLDOMElement *m, const Mail::Inv &inv)
{
    if (Empty(inv.GetBody())) {
        return;
    }
    ScopedInterface<IXMLDOMElement> mp;
    if (Empty(inv.GetHTML())) {
        if (Child(m, L"mp", mp)) {
            Dom::SetAttribute(mp.Get(), L"ct", L"text/plain");
            Dom::AppendOwned(mp.Get(), Dom::NewTextElement(GetDocument(), L"content", inv.GetBody()));
        }
        return;
    }
    if (!Child(m, L"mp", mp)) {
        return;
    }
    Dom::SetAttribute(mp.Get(), L"ct", L"multipart/alternative");
    ScopedInterface<IXMLDOMElement> plain, html;
    // Plain text comes before HTML because multipart/alternative orders its parts from the
    // simplest to the preferred one.
    if (Child(mp.Get(), L"mp", plain)) {
        Dom::SetAttribute(plain.Get(), L"ct", L"text/plain");
        Dom::AppendOwned(plain.Get(), Dom::NewTextElement(GetDocument(), L"content", inv.GetBody()));
    }
    if (Child(mp.Get(), L"mp", html)) {
        Dom::SetAttribute(html.Get(), L"ct", L"text/html");
        Dom::AppendOwned(html.Get(), Dom::NewTextElement(GetDocument(), L"content", inv.GetHTML()));
    }
}

void SetAppointmentRequest::AddAttachments(IXMLDOMElement *m, const Mail::Inv &inv)
{
    if (!m_pAttachments) {
        return;
    }
    // The map is keyed by the address of the Inv, so the caller must fill it with the
    // appointment's own invitations; a copy with equal content is not found.
    const auto found = m_pAttachments->find(&inv);
    if (found == m_pAttachments->end()) {
        return;
    }
    // Tokens are joined by commas, "a,b" for two uploads. Null details and missing tokens are
    // passed over before the comma is added, so no empty entry arises, and without a token there
    // is no attach.
    std::wstring tokens;
    for (const AttachmentDetails *details : found->second) {
        const wchar_t *token = details ? details->GetUploadToken() : nullptr;
        if (Empty(token)) {
            continue;
        }
        if (!tokens.empty()) {
            tokens += L',';
        }
        tokens += token;
    }
    ScopedInterface<IXMLDOMElement> attach;
    if (!tokens.empty() && Child(m, L"attach", attach)) {
        Dom::SetAttribute(attach.Get(), L"aid", tokens.c_str());
    }
}

}  // namespace Korvex::Rpc
