// One modified or deleted occurrence of a recurring series, as the series' recurrence pattern
// records it: the original start, the new start and end (minutes since 1601 in wall-clock time of
// the record's zone), and the values the occurrence overrides, each setter marking its override
// bit. The zone is borrowed (null: the machine's current zone) and must outlive the record.
//   COutlookRecurrenceException exception(&zone);
//   exception.SetLocation(L"Room 2");  // GetOverrideFlags() & kOverrideLocation
// OpenAppointment finds or makes the hidden embedded message that holds the occurrence's item.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Mail {
class TimeZone;
}

namespace Korvex::Mapi {

class KVXRPC_API COutlookRecurrenceException {
public:
    // The override bits.
    enum : WORD {
        kOverrideSubject = 0x001,
        kOverrideMeetingType = 0x002,
        kOverrideReminderDelta = 0x004,
        kOverrideReminder = 0x008,
        kOverrideLocation = 0x010,
        kOverrideBusyStatus = 0x020,
        kOverrideAttachments = 0x040,
        kOverrideAllDay = 0x080,
        kOverrideColor = 0x100,
        kOverrideBody = 0x200,
        kOverrideAll = 0x3FF,
    };

    explicit COutlookRecurrenceException(Mail::TimeZone *zone);
    COutlookRecurrenceException(const COutlookRecurrenceException &) = default;
    COutlookRecurrenceException &operator=(const COutlookRecurrenceException &) = default;

    // Stores the flag and clears every override bit.
    void SetDeleted(BOOL deleted);
    // Minutes as given; no override bit.
    void SetOriginalDateTime(ULONG minutes) { m_ulOriginalDateTime = minutes; }
    void SetStartDateTime(ULONG minutes) { m_ulStartDateTime = minutes; }
    void SetEndDateTime(ULONG minutes) { m_ulEndDateTime = minutes; }
    // The UTC time as whole minutes of the record's wall-clock time.
    void SetStartDateTime(const FILETIME &utc);
    void SetEndDateTime(const FILETIME &utc);

    void SetSubject(const wchar_t *subject);
    void SetMeetingType(ULONG type);
    void SetReminderDelta(ULONG minutes);
    void SetReminder(BOOL set);
    void SetLocation(const wchar_t *location);
    void SetBusyStatus(ULONG status);
    void SetAttachmentsPresent(BOOL present);
    void SetAllDay(BOOL allDay);
    void SetApptColor(ULONG color);
    void SetBody(BOOL body);
    // The override set as read from a blob (the reader sets each value after it).
    void SetOverrideFlags(WORD flags) { m_wOverrideFlags = flags; }

    int GetDeleted() const { return m_bDeleted; }
    ULONG GetOriginalDateTime() const { return m_ulOriginalDateTime; }
    ULONG GetStartDateTime() const { return m_ulStartDateTime; }
    ULONG GetEndDateTime() const { return m_ulEndDateTime; }
    WORD GetOverrideFlags() const { return m_wOverrideFlags; }
    const std::wstring &GetSubject() const { return m_strSubject; }
    const std::wstring &GetLocation() const { return m_strLocation; }
    ULONG GetMeetingType() const { return m_ulMeetingType; }
    ULONG GetReminderDelta() const { return m_ulReminderDelta; }
    ULONG GetReminder() const { return m_ulReminderSet; }
    ULONG GetBusyStatus() const { return m_ulBusyStatus; }
    ULONG GetAttachmentsPresent() const { return m_ulAttachmentsPresent; }
    ULONG GetAllDay() const { return m_ulAllDay; }
    ULONG GetApptColor() const { return m_ulApptColor; }
    ULONG GetBody() const { return m_ulBody; }
    Mail::TimeZone *GetTZ() const { return m_pTZ; }

    // The occurrence's embedded message in the series (both opened for modification): the hidden
    // exception attachment whose replace time is the original start, or a new one. The caller
    // releases both, and saves the message, the attachment and the series.
    HRESULT OpenAppointment(IMessage *series, IMessage **occurrence, IAttach **attachment);

private:
    ULONG ZoneMinutes(const FILETIME &utc) const;
    // The original start as UTC, as the replace time of a new exception message records it.
    FILETIME OriginalUtc() const;
    // Whether a replace time is this occurrence's: its wall-clock time is the original start, or
    // it is the original start's UTC (a start the change to daylight time skips shows another
    // wall-clock time once converted back).
    bool IsReplaceTimeOf(const FILETIME &replaced) const;

    int m_bDeleted = 0;
    ULONG m_ulOriginalDateTime = 0;
    ULONG m_ulStartDateTime = 0;
    ULONG m_ulEndDateTime = 0;
    WORD m_wOverrideFlags = 0;
    std::wstring m_strSubject;
    ULONG m_ulMeetingType = 0;
    ULONG m_ulReminderDelta = 0;
    ULONG m_ulReminderSet = 0;
    std::wstring m_strLocation;
    ULONG m_ulBusyStatus = 0;
    ULONG m_ulAttachmentsPresent = 0;
    ULONG m_ulAllDay = 0;
    ULONG m_ulApptColor = 0;
    ULONG m_ulBody = 0;
    Mail::TimeZone *m_pTZ = nullptr;
};

}  // namespace Korvex::Mapi
