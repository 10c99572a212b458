// One component of an invitation: an event or a to-do with its times, status values, recurrence
// rule, reminder, organizer and attendees, and the task fields. Made only by createComp and
// released with destroy(); it owns its texts, attendees, organizer and recurrence-id texts, and
// refers to (does not own) its two time zones, which belong to an invitation of the same item.
// Times are OLE dates; the date strings are the server's texts.
#pragma once

#include <windows.h>

#include <vector>

#include "KvxExports.h"
#include "Mapi/Attendee.h"
#include "Mapi/CompRecords.h"
#include "Mapi/TextEnum.h"

namespace Korvex::Mail {

class TimeZone;

class KVXRPC_API Comp {
public:
    class KVXRPC_API BusyStatus : public TextEnum<BusyStatus, 4, 2, 2> {
    public:
        enum Value { Free = 0, Busy = 1, Tentative = 2, OutOfOffice = 3 };
        BusyStatus(int value = Tentative) : TextEnum(value) {}
        Value GetBusyStatusValue() const { return static_cast<Value>(m_value); }
        static const wchar_t *const _szwBusyStatus[4];
        static const wchar_t *const *Texts() { return _szwBusyStatus; }
    };

    class KVXRPC_API MeetingStatus : public TextEnum<MeetingStatus, 4, 0, 0> {
    public:
        enum Value { NotAMeeting = 0, Meeting = 1, Received = 2, Canceled = 3 };
        MeetingStatus(int value = NotAMeeting) : TextEnum(value) {}
        Value GetMeetingStatusValue() const { return static_cast<Value>(m_value); }
        static const wchar_t *const _szwMeetingStatus[4];
        static const wchar_t *const *Texts() { return _szwMeetingStatus; }
    };

    class KVXRPC_API Status : public TextEnum<Status, 3, 0, 1> {
    public:
        enum Value { Tentative = 0, Confirmed = 1, Cancelled = 2 };
        Status(int value = Confirmed) : TextEnum(value) {}
        Value GetStatusValue() const { return static_cast<Value>(m_value); }
        BOOL GetIsCancelled() const { return m_value == Cancelled; }
        static const wchar_t *const _szwStatus[3];
        static const wchar_t *const *Texts() { return _szwStatus; }
    };

    class KVXRPC_API ResponseStatus : public TextEnum<ResponseStatus, 5, 4, 4> {
    public:
        enum Value { Tentative = 0, Accepted = 1, Declined = 2, NeedsAction = 3, None = 4 };
        ResponseStatus(int value = None) : TextEnum(value) {}
        Value GetResponseStatusValue() const { return static_cast<Value>(m_value); }
        static const wchar_t *const _szwResponseStatus[5];
        static const wchar_t *const *Texts() { return _szwResponseStatus; }
    };

    class KVXRPC_API TaskStatus : public TextEnum<TaskStatus, 6, 2, 0> {
    public:
        enum Value { NotStarted = 0, Completed = 1, InProgress = 2, Cancelled = 3, Waiting = 4, Deferred = 5 };
        TaskStatus(int value = NotStarted) : TextEnum(value) {}
        Value GetTaskStatusValue() const { return static_cast<Value>(m_value); }
        static const wchar_t *const _szwTaskStatus[6];
        static const wchar_t *const *Texts() { return _szwTaskStatus; }
    };

    // The server writes importance as a priority number: 1-4 high, 5 normal, 6-9 low.
    class KVXRPC_API Importance {
    public:
        enum Value { Low = 0, Normal = 1, High = 2 };
        Importance(int value = Normal) : m_value(value) {}
        bool operator==(const Importance &other) const { return m_value == other.m_value; }
        bool operator!=(const Importance &other) const { return m_value != other.m_value; }
        Value GetImportanceValue() const { return static_cast<Value>(m_value); }
        static Importance FromString(const wchar_t *text);
        const wchar_t *ToString() const;

    private:
        int m_value;
    };

    static Comp *createComp();  // null when memory runs out
    void destroy();             // nothing on null

    void SetIsTask(BOOL value) { m_bTask = value; }
    BOOL GetIsTask() const { return m_bTask; }
    void SetIsOrganizer(BOOL value) { m_bOrganizer = value; }
    BOOL GetIsOrganizer() const { return m_bOrganizer; }
    void SetIsAllDay(BOOL value) { m_bAllDay = value; }
    BOOL GetIsAllDay() const { return m_bAllDay; }
    void SetOpaque(BOOL value) { m_bOpaque = value; }
    BOOL GetOpaque() const { return m_bOpaque; }
    void SetNeedRSVP(BOOL value) { m_bNeedRsvp = value; }
    BOOL GetNeedRSVP() const { return m_bNeedRsvp; }
    void SetIsException(BOOL value) { m_bException = value; }
    BOOL GetIsException() const { return m_bException; }
    void SetIsNoBlob(BOOL value) { m_bNoBlob = value; }
    BOOL GetIsNoBlob() const { return m_bNoBlob; }

    void SetLocation(const wchar_t *text);
    const wchar_t *GetLocation() const { return m_pszLocation; }
    void SetSubject(const wchar_t *text);
    const wchar_t *GetSubject() const { return m_pszSubject; }
    void SetDesc(const wchar_t *text);
    const wchar_t *GetDesc() const { return m_pszDesc; }
    void SetDescHtml(const wchar_t *text);
    const wchar_t *GetDescHtml() const { return m_pszDescHtml; }

    // A still unknown duration (-1) becomes the whole minutes from start to end once both are set
    // and the end is later than the start.
    void SetStartDate(double date);
    double GetStartDate() const { return m_dStart; }
    void SetEndDate(double date);
    double GetEndDate() const { return m_dEnd; }
    void SetStartDateString(const wchar_t *text);
    const wchar_t *GetStartDateString() const { return m_pszStartDate; }
    void SetEndDateString(const wchar_t *text);
    const wchar_t *GetEndDateString() const { return m_pszEndDate; }
    void SetStartDateTimeZone(TimeZone *zone) { m_pStartZone = zone; }
    TimeZone *GetStartDateTimeZone() const { return m_pStartZone; }
    void SetEndDateTimeZone(TimeZone *zone) { m_pEndZone = zone; }
    TimeZone *GetEndDateTimeZone() const { return m_pEndZone; }
    void SetDuration(int minutes) { m_nDuration = minutes; }
    int GetDuration() const { return m_nDuration; }

    void SetTaskStatus(const wchar_t *text) { m_taskStatus = TaskStatus::FromString(text); }
    void SetTaskStatus(const TaskStatus &status) { m_taskStatus = status; }
    TaskStatus GetTaskStatus() const { return m_taskStatus; }
    void SetPercentComplete(int percent) { m_nPercentComplete = percent; }
    int GetPercentComplete() const { return m_nPercentComplete; }
    void SetImportance(const wchar_t *text) { m_importance = Importance::FromString(text); }
    void SetImportance(const Importance &importance) { m_importance = importance; }
    Importance GetImportance() const { return m_importance; }
    void SetCompletedDate(double date) { m_dCompleted = date; }
    double GetCompletedDate() const { return m_dCompleted; }
    void SetTotalWork(int minutes) { m_nTotalWork = minutes; }
    int GetTotalWork() const { return m_nTotalWork; }
    void SetActualWork(int minutes) { m_nActualWork = minutes; }
    int GetActualWork() const { return m_nActualWork; }
    void SetCompanies(const wchar_t *text);
    const wchar_t *GetCompanies() const { return m_pszCompanies; }
    void SetMileage(const wchar_t *text);
    const wchar_t *GetMileage() const { return m_pszMileage; }
    void SetBillingInformation(const wchar_t *text);
    const wchar_t *GetBillingInformation() const { return m_pszBillingInformation; }

    void SetResponseStatus(const wchar_t *text) { m_responseStatus = ResponseStatus::FromString(text); }
    void SetResponseStatus(const ResponseStatus &status) { m_responseStatus = status; }
    ResponseStatus GetResponseStatus() const { return m_responseStatus; }
    void SetIntendedBusyStatus(const wchar_t *text) { m_intendedBusyStatus = BusyStatus::FromString(text); }
    void SetIntendedBusyStatus(const BusyStatus &status) { m_intendedBusyStatus = status; }
    BusyStatus GetIntendedBusyStatus() const { return m_intendedBusyStatus; }
    void SetBusyStatus(const wchar_t *text) { m_busyStatus = BusyStatus::FromString(text); }
    void SetBusyStatus(const BusyStatus &status) { m_busyStatus = status; }
    BusyStatus GetBusyStatus() const { return m_busyStatus; }
    void SetMeetingStatus(const wchar_t *text) { m_meetingStatus = MeetingStatus::FromString(text); }
    void SetMeetingStatus(const MeetingStatus &status) { m_meetingStatus = status; }
    MeetingStatus GetMeetingStatus() const { return m_meetingStatus; }
    void SetStatus(const wchar_t *text) { m_status = Status::FromString(text); }
    void SetStatus(const Status &status) { m_status = status; }
    Status GetStatus() const { return m_status; }
    void SetMyPartStatus(const wchar_t *text) { m_myPartStat = Attendee::PartStat::FromString(text); }
    void SetMyPartStatus(const Attendee::PartStat &partStat) { m_myPartStat = partStat; }
    Attendee::PartStat GetMyPartStat() const { return m_myPartStat; }

    // Copies the rule and marks the component recurring; ClearRecurrence keeps the rule.
    void SetRecurrence(const _Recurrence &rule);
    void ClearRecurrence() { m_bRecurring = FALSE; }
    BOOL GetIsRecurring() const { return m_bRecurring; }
    const _Recurrence &GetRecurrence() const { return m_recurrence; }

    // A reminder relative to the start; the trigger text stays.
    void SetAlarm(int set, int minutesBefore, const wchar_t *description, const wchar_t *xPropName,
                  const wchar_t *xPropValue);
    // An absolute reminder (a trigger text of at most 23 characters; a longer one is cut); the
    // minutes stay.
    void SetAlarm(int set, const wchar_t *trigger, const wchar_t *description, const wchar_t *xPropName,
                  const wchar_t *xPropValue);
    void SetAlarmXPropName(const wchar_t *text);
    void SetAlarmXPropValue(const wchar_t *text);
    const _Alarm &GetAlarm() const { return m_alarm; }

    void SetOrigDate(double date) { m_dOrig = date; }
    double GetOrigDate() const { return m_dOrig; }

    // Unix seconds of the last update.
    void SetUpdateUnixTime(unsigned long long seconds) { m_ullUpdateTime = seconds; }
    unsigned long long GetUpdateTimeUnix() const { return m_ullUpdateTime; }
    void SetUpdateTimeFileTime(const FILETIME &time);
    FILETIME GetUpdateTimeFileTime() const;

    // The previous organizer is destroyed; the component owns the new one.
    void addOrganizerPart(Attendee *organizer);
    BOOL HasOrganizer() const { return m_pOrganizer != nullptr; }
    Attendee &GetOrganizer() const { return *m_pOrganizer; }
    void addAttendeePart(Attendee *attendee);  // owned from now on; null is ignored
    int GetNumAttendees() const { return static_cast<int>(m_attendees.size()); }
    Attendee &GetAttendeeAt(int index) const { return *m_attendees[index]; }

    // Each takes over a text made by Util::CopyString; null is ignored.
    void addCancelNodeRecurId(wchar_t *recurId);
    int GetNumCancelNodeRecurIds() const { return static_cast<int>(m_cancelRecurIds.size()); }
    const wchar_t *GetCancelNodeRecurIdAt(int index) const { return m_cancelRecurIds[index]; }
    void addExcludeNodeRecurId(wchar_t *recurId);
    int GetNumExcludeNodeRecurIds() const { return static_cast<int>(m_excludeRecurIds.size()); }
    const wchar_t *GetExcludeNodeRecurIdAt(int index) const { return m_excludeRecurIds[index]; }

    void SetItemSensitivity(long sensitivity) { m_lSensitivity = sensitivity; }
    long GetItemSensitivity() const { return m_lSensitivity; }
    void SetIsNeverSent(BOOL value) { m_bNeverSent = value; }
    BOOL GetIsNeverSent() const { return m_bNeverSent; }
    void SetIsDraft(BOOL value) { m_bDraft = value; }
    BOOL GetIsDraft() const { return m_bDraft; }
    void SetIsOrphan(BOOL value) { m_bOrphan = value; }
    BOOL GetIsOrphan() const { return m_bOrphan; }

    Comp(const Comp &) = delete;
    Comp &operator=(const Comp &) = delete;

private:
    Comp() = default;
    ~Comp();
    // Out of the compiler's sight, so that destroy() on null stays a no-op.
    [[gnu::noipa]] static void Free(Comp *comp);
    void SetAlarmTexts(const wchar_t *description, const wchar_t *xPropName, const wchar_t *xPropValue);
    void UpdateDuration();

    BOOL m_bTask = FALSE;
    BOOL m_bOrganizer = FALSE;
    BOOL m_bAllDay = FALSE;
    BOOL m_bOpaque = TRUE;
    BOOL m_bNeedRsvp = FALSE;
    BOOL m_bException = FALSE;
    BOOL m_bNoBlob = FALSE;
    wchar_t *m_pszLocation = nullptr;
    wchar_t *m_pszSubject = nullptr;
    wchar_t *m_pszDesc = nullptr;
    wchar_t *m_pszDescHtml = nullptr;
    double m_dStart = 0.0;
    double m_dEnd = 0.0;
    wchar_t *m_pszStartDate = nullptr;
    wchar_t *m_pszEndDate = nullptr;
    TimeZone *m_pStartZone = nullptr;
    TimeZone *m_pEndZone = nullptr;
    int m_nDuration = -1;
    TaskStatus m_taskStatus{TaskStatus::InProgress};
    int m_nPercentComplete = 0;
    Importance m_importance{Importance::Normal};
    double m_dCompleted = 0.0;
    int m_nTotalWork = 0;
    int m_nActualWork = 0;
    wchar_t *m_pszCompanies = nullptr;
    wchar_t *m_pszMileage = nullptr;
    wchar_t *m_pszBillingInformation = nullptr;
    ResponseStatus m_responseStatus{ResponseStatus::Accepted};
    BusyStatus m_intendedBusyStatus{BusyStatus::Busy};
    BusyStatus m_busyStatus{BusyStatus::Busy};
    MeetingStatus m_meetingStatus{MeetingStatus::NotAMeeting};
    Status m_status{Status::Confirmed};
    Attendee::PartStat m_myPartStat{Attendee::PartStat::NeedsAction};
    BOOL m_bRecurring = FALSE;
    _Recurrence m_recurrence;
    _Alarm m_alarm;
    double m_dOrig = 0.0;
    unsigned long long m_ullUpdateTime = 0;
    Attendee *m_pOrganizer = nullptr;
    std::vector<Attendee *> m_attendees;
    std::vector<wchar_t *> m_cancelRecurIds;
    std::vector<wchar_t *> m_excludeRecurIds;
    long m_lSensitivity = 0;
    BOOL m_bNeverSent = FALSE;
    BOOL m_bDraft = FALSE;
    BOOL m_bOrphan = FALSE;
};

// Whether an OLE date is set: Outlook's "no date" is 949998.0 (4501-01-01), and every date from
// 4500-12-31 on counts as unset; 0.0 counts as set.
KVXRPC_API BOOL DateIsInitialized(double date);

}  // namespace Korvex::Mail
