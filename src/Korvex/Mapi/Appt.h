// The access object of an appointment (or meeting) of the local store: its calendar properties
// by meaning, its recurrence pattern beside it, and the exception mode in which it works on one
// occurrence of a series, stored as the embedded message of a hidden attachment of the master.
// Times are UTC FILETIMEs; booleans are written TRUE only for 1. Getters store the value only on
// success; strings come back as MAPI buffers the caller frees with Memory::FreeBuffer. On an
// empty object every accessor gives E_FAIL and leaves its output alone.
//   Appt appt(message, store);
//   FILETIME start{};
//   if (SUCCEEDED(appt.GetStartTime(&start))) ...
//   appt.SetAllDay(1);
//   appt.Save();
#pragma once

#include <windows.h>
#include <mapicode.h>
#include <mapidefs.h>

#include <string>

#include "Convert/COutlookRecurrencePattern.h"
#include "Mapi/KorvexMailItem.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mapi {

class COutlookRecurrenceException;
class UidMapper;

class KVXRPC_API Appt : public KorvexMailItem {
public:
    Appt(IMAPIProp *message, IMsgStore *store);
    Appt(SBinary *entryId, IMsgStore *store);
    // Exception mode: the occurrence's embedded message, the record of the master's pattern that
    // describes it (borrowed), the attachment that holds it and the master (one reference each).
    Appt(IMAPIProp *exceptionMessage, IMsgStore *store, COutlookRecurrenceException *exception,
         IMAPIProp *attachment, IMAPIProp *master);
    ~Appt() override;

    COutlookRecurrencePattern &GetRecurrencePatternRef() { return m_recurrencePattern; }
    IMsgStore *GetStore() const { return m_pStore; }
    BOOL IsExceptionMode() const { return m_bExceptionMode; }

    // The tag of the recurrence blob, opened as a stream by the pattern.
    virtual ULONG GetRecurringStreamTag();
    virtual HRESULT GetIsRecurring(int *out);
    virtual HRESULT SetIsRecurring(int recurring);

    HRESULT GetStartTime(FILETIME *out);
    // Start, common start and start date; in exception mode also the attachment's exception start
    // (wall-clock time of the zone, null: the machine's) and the record's start.
    HRESULT SetStartTime(FILETIME *start, Mail::TimeZone *zone);
    HRESULT GetEndTime(FILETIME *out);
    HRESULT SetEndTime(FILETIME *end, Mail::TimeZone *zone);
    HRESULT GetDuration(long *out);
    HRESULT SetDuration(long minutes);
    HRESULT GetClipStartTime(FILETIME *out);
    HRESULT SetClipStartTime(FILETIME *start);
    HRESULT GetClipEndTime(FILETIME *out);
    // A series that never ends (or has no end type) gets 4500-12-31 23:59 UTC whatever is given.
    HRESULT SetClipEndTime(FILETIME *end);
    HRESULT GetLocation(wchar_t **out);
    HRESULT SetLocation(wchar_t *location);
    HRESULT GetAllDay(int *out);
    HRESULT SetAllDay(int allDay);
    HRESULT GetReminderSet(int *out);
    HRESULT SetReminderSet(int set);
    HRESULT GetReminderTime(FILETIME *out);
    HRESULT SetReminderTime(FILETIME *time);
    HRESULT GetReminderSignalTime(FILETIME *out);
    HRESULT SetReminderSignalTime(FILETIME *time);
    HRESULT GetReminderMinutes(long *out);
    HRESULT SetReminderMinutes(long minutes);
    HRESULT GetSensitivity(long *out);
    HRESULT SetSensitivity(long sensitivity);
    HRESULT GetSubject(wchar_t **out);
    // Subject and conversation topic.
    HRESULT SetSubject(wchar_t *subject);
    HRESULT GetResponseRequested(int *out);
    HRESULT SetResponseRequested(int requested);
    HRESULT GetChangeHighlight(long *out);
    HRESULT SetChangeHighlight(long highlight);
    HRESULT GetBusyStatus(long *out);
    HRESULT SetBusyStatus(long status);
    HRESULT GetIntendedBusyStatus(long *out);
    HRESULT SetIntendedBusyStatus(long status);
    HRESULT GetMeetingStatus(long *out);
    HRESULT SetMeetingStatus(long status);
    HRESULT GetImportance(long *out);
    HRESULT SetImportance(long importance);
    // In exception mode a missing value reads 1.
    HRESULT GetIsException(int *out);
    HRESULT SetIsException(int isException);
    HRESULT GetRecurrenceType(long *out);
    HRESULT SetRecurrenceType(long type);
    HRESULT GetSmartNoAttach(int *out);
    HRESULT SetSmartNoAttach(int noAttach);
    HRESULT GetResponseStatus(long *out);
    HRESULT SetResponseStatus(long status);
    HRESULT GetSequenceId(long *out);
    HRESULT SetSequenceId(long sequence);
    HRESULT GetOwnerCriticalChange(FILETIME *out);
    HRESULT SetOwnerCriticalChange(FILETIME *time);
    HRESULT GetRecurrencePatternText(wchar_t **out);
    HRESULT SetRecurrencePatternText(wchar_t *text);
    HRESULT GetInvitationsSent(int *out);
    HRESULT SetInvitationsSent(int sent);
    HRESULT GetSenderEmail(wchar_t **out);

    // 1 for a meeting item of a recurring meeting that is not itself a recurring appointment.
    HRESULT GetIsOrphan(int *out);
    // The iCalendar UID of PR_INSTANCE_UID (a MAPI buffer); null when missing.
    wchar_t *Uid();
    HRESULT UidBinary(SBinary *out);   // PR_GLOBAL_UID, a MAPI buffer
    HRESULT SearchKey(SBinary *out);  // PR_SEARCH_KEY, a MAPI buffer
    long KorvexInvId() { return static_cast<long>(MAPI_E_NOT_FOUND); }
    HRESULT InitializeNew();
    // Removes the recurrence properties and the exception attachments (unsaved).
    HRESULT ClearRecurrencePattern();
    HRESULT Save();
    HRESULT Delete() { return S_OK; }

    // Searches of one folder by a property value (ApptSearch.cpp).
    static HRESULT GetAppointment(IMAPIFolder *folder, SPropValue *value, IMessage **message);
    static HRESULT FindApptsWithMatchingUid(NamedProps *namedProps, IMAPIFolder *folder, SPropValue *value,
                                            UidMapper &found);
    static HRESULT FindApptsWithMatchingUid(NamedProps *namedProps, IMAPIFolder *folder, const wchar_t *uid,
                                            UidMapper &found);
    // The exception of the series whose replaced date is the one the global object id names
    // (AttachmentHelpers.cpp). A writer asks for its attachment too: the exception's changes reach
    // the series only through the attachment's SaveChanges.
    static HRESULT GetExceptionAppointment(IMessage *series, SPropValue *globalId, IMessage **message,
                                           IAttach **attachment = nullptr);

    // Time zones (ApptTimeZones.cpp). Ids handed out are new texts freed with Util::SafeDelete.
    HRESULT SetLegacyTimezone(Mail::TimeZone::OlkTimeZone &record, const wchar_t *description);
    HRESULT GetStartAndEndTimezones(Mail::TimeZone::OlkTimeZone &start, wchar_t **startId,
                                    Mail::TimeZone::OlkTimeZone &end, wchar_t **endId);
    HRESULT SetStartTimezone(Mail::TimeZone *zone);
    HRESULT SetEndTimezone(Mail::TimeZone *zone);
    static void GetOSTimezone(TIME_ZONE_INFORMATION &info, std::wstring &windowsId);
    void SetFromOSTZ(Mail::TimeZone::OlkTimeZone &record, wchar_t **id);
    HRESULT GetLegacyTimezone(int onlyIfRecurring, Mail::TimeZone::OlkTimeZone &record, wchar_t **id,
                              int *recordUsed, int *machineZone);

protected:
    enum class Fallback { None, Master, Cleared };

    // One property read like HrGetOneProp: the failure, or the value of the tag's own type.
    static HRESULT GetOneProp(IMAPIProp *object, ULONG tag, Util::ScopedBuffer<SPropValue> &value);
    static HRESULT SetOneProp(IMAPIProp *object, ULONG tag, const SPropValue &value);
    // The object's value, or the master's in exception mode when the fallback says so.
    HRESULT GetValue(ULONG tag, Fallback fallback, Util::ScopedBuffer<SPropValue> &value);
    HRESULT GetLongProp(ULONG tag, Fallback fallback, long *out);
    HRESULT GetBoolProp(ULONG tag, Fallback fallback, int *out);
    HRESULT GetTimeProp(ULONG tag, Fallback fallback, FILETIME *out);
    HRESULT GetTextProp(ULONG tag, Fallback fallback, wchar_t **out);
    HRESULT SetLongProp(ULONG tag, long value);
    HRESULT SetBoolProp(ULONG tag, int value);
    HRESULT SetTimeProp(ULONG tag, const FILETIME *value);
    HRESULT SetTextProp(ULONG tag, const wchar_t *value);
    ULONG NamedTag(NamedProps::PropIdx index, ULONG type) const { return Tag(index, type); }

private:
    HRESULT SetWholeTime(FILETIME *time, Mail::TimeZone *zone, bool start);
    HRESULT SetOverridableText(ULONG tag, wchar_t *text, bool subject);
    HRESULT SetZoneDefinition(Mail::TimeZone *zone, NamedProps::PropIdx index);

    COutlookRecurrencePattern m_recurrencePattern;
    IMAPIProp *m_pExceptionAttach = nullptr;
    IMAPIProp *m_pMasterMsg = nullptr;
    COutlookRecurrenceException *m_pException = nullptr;
    BOOL m_bExceptionMode = FALSE;
};

}  // namespace Korvex::Mapi
