#include "Convert/COutlookRecurrenceException.h"

#include "Convert/ZoneFileTime.h"

namespace Korvex::Mapi {

namespace {

// FILETIME ticks in a minute.
constexpr ULONGLONG kTicksPerMinute = 600000000ULL;

}  // namespace

COutlookRecurrenceException::COutlookRecurrenceException(Mail::TimeZone *zone) : m_pTZ(zone) {}

ULONG COutlookRecurrenceException::ZoneMinutes(const FILETIME &utc) const
{
    FILETIME local = utc;
    UTCFileTimeToZoneLocal(&local, m_pTZ);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    return static_cast<ULONG>(ticks / kTicksPerMinute);
}

void COutlookRecurrenceException::SetStartDateTime(const FILETIME &utc)
{
    m_ulStartDateTime = ZoneMinutes(utc);
}

void COutlookRecurrenceException::SetEndDateTime(const FILETIME &utc)
{
    m_ulEndDateTime = ZoneMinutes(utc);
}

void COutlookRecurrenceException::SetSubject(const wchar_t *subject)
{
    m_strSubject = subject ? subject : L"";
    m_wOverrideFlags |= kOverrideSubject;
}

void COutlookRecurrenceException::SetMeetingType(ULONG type)
{
    m_ulMeetingType = type;
    m_wOverrideFlags |= kOverrideMeetingType;
}

void COutlookRecurrenceException::SetReminder(BOOL set)
{
    m_ulReminderSet = static_cast<ULONG>(set);
    m_wOverrideFlags |= kOverrideReminder;
}

void COutlookRecurrenceException::SetLocation(const wchar_t *location)
{
    m_strLocation = location ? location : L"";
    m_wOverrideFlags |= kOverrideLocation;
}

void COutlookRecurrenceException::SetBusyStatus(ULONG status)
{
    m_ulBusyStatus = status;
    m_wOverrideFlags |= kOverrideBusyStatus;
}

void COutlookRecurrenceException::SetAllDay(BOOL allDay)
{
    m_ulAllDay = static_cast<ULONG>(allDay);
    m_wOverrideFlags |= kOverrideAllDay;
}

}  // namespace Korvex::Mapi
