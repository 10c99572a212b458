/*
 * Builds up one calendar item or task and owns what is put into it. Objects come from createComp
 * and go back through destroy or Free. The text setters take constant strings and pass them to
 * ReplaceText, whereas the add methods take over the pointers they are given, which the destructor
 * later releases. Start and end may be set in either order: each setter calls UpdateDuration,
 * which acts once both are known. The importance conversions reduce the numeric priorities to
 * three levels and write one number for each.
 */
#include "Mapi/Comp.h"

#include <new>

#include "Mapi/OwnedText.h"
#include "Base/TimeUtil.h"

namespace Korvex::Mail {

const wchar_t *const Comp::BusyStatus::_szwBusyStatus[4] = {L"F", L"B", L"T", L"O"};
const wchar_t *const Comp::MeetingStatus::_szwMeetingStatus[4] = {L"NON_MTG", L"MTG", L"RECEIVED", L"CANCELED"};
const wchar_t *const Comp::Status::_szwStatus[3] = {L"TENT", L"CONF", L"CANC"};
const wchar_t *const Comp::ResponseStatus::_szwResponseStatus[5] = {L"TENT", L"CONF", L"CANC", L"NEEDS_ACTION",
                                                                     L"NONE"};
const wchar_t *const Comp::TaskStatus::_szwTaskStatus[6] = {L"NEED",    L"COMP",    L"INPR",
                                                             L"CANC",    L"WAITING", L"DEFERRED"};

// Values at or above this limit count as not set. A plain 0.0 passes as initialised, so this is a
// different test from the one for 0.0 in UpdateDuration.
BOOL DateIsInitialized(double date)
{
    return date < 949997.0;
}

Comp::Importance Comp::Importance::FromString(const wchar_t *text)
{
    // _wtoi reads leading digits and gives 0 for text without any, so null, "abc", "0", "5" and
    // "12" all end as Normal, while "3" gives High.
    const int priority = text ? _wtoi(text) : 0;
    if (priority >= 1 && priority <= 4) {
        return Importance(High);
    }
    if (priority >= 6 && priority <= 9) {
        return Importance(Low);
    }
    return Importance(Normal);
}

// Writes one number per level, so the exact priority is not kept: "3" is read as High and written
// back as "1".
const wchar_t *Comp::Importance::ToString() const
{
    switch (m_value) {
    case Low:
        return L"9";
    case High:
        return L"1";
    default:
        return L"5";
    }
}

// Returns null when memory runs out instead of throwing, so the caller must check the result.
Comp *Comp::createComp()
{
    return new (std::nothrow) Comp;
}

// The object must have come from new, as it does in createComp, and must not be touched after this
// call.
void Comp::destroy()
{
    Free(this);
}

void Comp::Free(Comp *comp)
{
    delete comp;
}

// Releases the texts, the organizer, the attendees and both id lists, so no pointer handed over to
// this object may be freed elsewhere.
Comp::~Comp()
{
    for (wchar_t *text : {m_pszLocation, m_pszSubject, m_pszDesc, m_pszDescHtml, m_pszStartDate, m_pszEndDate,
                          m_pszCompanies, m_pszMileage, m_pszBillingInformation, m_alarm.description,
                          m_alarm.xPropName, m_alarm.xPropValue}) {
        Util::SafeDelete(text);
    }
    if (m_pOrganizer) {
        m_pOrganizer->destroy();
    }
    // No null test is needed here because addAttendeePart does not store null.
    for (Attendee *attendee : m_attendees) {
        attendee->destroy();
    }
    for (wchar_t *text : m_cancelRecurIds) {
        Util::SafeDelete(text);
    }
    for (wchar_t *text : m_excludeRecurIds) {
        Util::SafeDelete(text);
    }
}

void Comp::SetLocation(const wchar_t *text)
{
    ReplaceText(m_pszLocation, text);
}

void Comp::SetSubject(const wchar_t *text)
{
    ReplaceText(m_pszSubject, text);
}

void Comp::SetDesc(const wchar_t *text)
{
    ReplaceText(m_pszDesc, text);
}

void Comp::SetDescHtml(const wchar_t *text)
{
    ReplaceText(m_pszDescHtml, text);
}

void Comp::SetStartDateString(const wchar_t *text)
{
    ReplaceText(m_pszStartDate, text);
}

void Comp::SetEndDateString(const wchar_t *text)
{
    ReplaceText(m_pszEndDate, text);
}

void Comp::SetCompanies(const wchar_t *text)
{
    ReplaceText(m_pszCompanies, text);
}

void Comp::SetMileage(const wchar_t *text)
{
    ReplaceText(m_pszMileage, text);
}

void Comp::SetBillingInformation(const wchar_t *text)
{
    ReplaceText(m_pszBillingInformation, text);
}

void Comp::UpdateDuration()
{
    // Only once both times are there: an end set before the start is not a duration from 1899.
    if (m_dStart != 0.0 && m_dEnd > m_dStart && m_nDuration == -1) {
        // Dates count in days, so a difference of 0.5 gives 720 minutes. The value -1 means no
        // duration yet; once one is there, later changes of start or end leave it as it is.
        m_nDuration = static_cast<int>((m_dEnd - m_dStart) * 1440.0);
    }
}

void Comp::SetStartDate(double date)
{
    m_dStart = date;
    UpdateDuration();
}

void Comp::SetEndDate(double date)
{
    m_dEnd = date;
    UpdateDuration();
}

void Comp::SetRecurrence(const _Recurrence &rule)
{
    m_recurrence = rule;
    m_bRecurring = TRUE;
}

void Comp::SetAlarmTexts(const wchar_t *description, const wchar_t *xPropName, const wchar_t *xPropValue)
{
    ReplaceText(m_alarm.description, description);
    ReplaceText(m_alarm.xPropName, xPropName);
    ReplaceText(m_alarm.xPropValue, xPropValue);
}

// Sets the alarm by minutes and leaves any trigger text as it was; the overload below sets the
// trigger and leaves the minutes alone.
void Comp::SetAlarm(int set, int minutesBefore, const wchar_t *description, const wchar_t *xPropName,
                    const wchar_t *xPropValue)
{
    m_alarm.set = set;
    m_alarm.minutesBefore = minutesBefore;
    SetAlarmTexts(description, xPropName, xPropValue);
}

void Comp::SetAlarm(int set, const wchar_t *trigger, const wchar_t *description, const wchar_t *xPropName,
                    const wchar_t *xPropValue)
{
    m_alarm.set = set;
    // Cleared first, so a null trigger removes the earlier one.
    m_alarm.trigger[0] = L'\0';
    if (trigger) {
        wcsncpy(m_alarm.trigger, trigger, _Alarm::cchTrigger - 1);
        // wcsncpy adds no terminator when the text fills the limit, so the last place is set by
        // hand. A longer trigger is cut to cchTrigger - 1 characters.
        m_alarm.trigger[_Alarm::cchTrigger - 1] = L'\0';
    }
    SetAlarmTexts(description, xPropName, xPropValue);
}

void Comp::SetAlarmXPropName(const wchar_t *text)
{
    ReplaceText(m_alarm.xPropName, text);
}

void Comp::SetAlarmXPropValue(const wchar_t *text)
{
    ReplaceText(m_alarm.xPropValue, text);
}

void Comp::SetUpdateTimeFileTime(const FILETIME &time)
{
    long long seconds = 0;
    Util::FileTimeToUnixTime64(time, seconds);
    // The signed seconds are stored as unsigned and cast back in GetUpdateTimeFileTime, so a time
    // before 1970 keeps its value. Fractions of a second are lost on the way.
    m_ullUpdateTime = static_cast<unsigned long long>(seconds);
}

FILETIME Comp::GetUpdateTimeFileTime() const
{
    FILETIME time{};
    Util::UnixTimeToFileTime(static_cast<long long>(m_ullUpdateTime), time);
    return time;
}

void Comp::addOrganizerPart(Attendee *organizer)
{
    // Passing the organizer already held must do nothing: without this test it would be destroyed
    // and then kept as a dangling pointer. Passing null destroys the current organizer and leaves
    // none.
    if (organizer == m_pOrganizer) {
        return;
    }
    if (m_pOrganizer) {
        m_pOrganizer->destroy();
    }
    m_pOrganizer = organizer;
}

// Takes ownership and ignores null. Duplicates are not looked for, so the same pointer must not be
// added twice, or the destructor would destroy it twice.
void Comp::addAttendeePart(Attendee *attendee)
{
    if (attendee) {
        m_attendees.push_back(attendee);
    }
}

// Keeps the caller's pointer and makes no copy, so the text must be one that SafeDelete can
// release and the caller must not free it.
void Comp::addCancelNodeRecurId(wchar_t *recurId)
{
    if (recurId) {
        m_cancelRecurIds.push_back(recurId);
    }
}

// Follows the same ownership rule as addCancelNodeRecurId but fills a separate list, so one
// pointer must not be given to both.
void Comp::addExcludeNodeRecurId(wchar_t *recurId)
{
    if (recurId) {
        m_excludeRecurIds.push_back(recurId);
    }
}

}  // namespace Korvex::Mail
