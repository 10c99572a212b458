// The base of the converters that turn an Outlook calendar item (appointment or task, read through
// its access object) into the server's item model before it is uploaded: the ids and zones of the
// item, its message and bodies, its reminder time, its organizer and attendees, and the rule of a
// recurring item. One converter serves one conversion on the thread that made it.
//   OLToKorvexAppt converter(support);
//   Appointment *item = Appointment::createAppointment();
//   if (SUCCEEDED(converter.ConvertAppt(addrBook, store, appt, *item, ownerName, ownerEmail))) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "Convert/OlkEnums.h"
#include "KvxExports.h"
#include "Mapi/CompRecords.h"
#include "Mapi/NamedProps.h"
#include "Mapi/TimeZone.h"

namespace Korvex::Mapi {
class Appt;
class COutlookRecurrencePattern;
}  // namespace Korvex::Mapi

namespace Korvex::Mail {

class Appointment;
class Comp;
class Inv;

class KVXRPC_API OLToKorvex {
public:
    explicit OLToKorvex(IMAPISupport *support);
    virtual ~OLToKorvex();
    OLToKorvex(const OLToKorvex &) = delete;
    OLToKorvex &operator=(const OLToKorvex &) = delete;

    // The item's zones, its server, invite and folder ids and its UID; E_FAIL without a parent
    // folder.
    HRESULT SetIds(Mapi::Appt &item, Appointment &appointment, Inv *inv);
    // The invitation keeps the message, its text and HTML bodies (read through a stream when too
    // large); the message is marked UTF-8.
    HRESULT SetMapiMsgAndBody(IUnknown *object, Inv *inv);
    // The reminder signal time; FALSE when it is missing.
    BOOL GetReminderFlagDueBy(IUnknown *object, FILETIME &dueBy);
    HRESULT SetOrganizerAndAttendees(Comp *comp, IUnknown *object, const wchar_t *ownerName, const wchar_t *ownerEmail,
                                     const wchar_t *senderEmail, Olk::OlResponseStatus response,
                                     const Comp *seriesComp, BOOL isException);
    // Whether the raw blob ends by a date (until TRUE) or a count; FALSE when neither can be told.
    BOOL IsRecurUntil(IUnknown *object, BOOL appointment, BOOL &until);
    // The reminder's extra property, each text empty when missing.
    void GetAlarmXPropInfo(IUnknown *object, std::wstring &name, std::wstring &value);

protected:
    // The store's named-property table, looked up once; null without one.
    Mapi::NamedProps *NamedPropsOf(IMsgStore *store);
    ULONG Named(Mapi::NamedProps::PropIdx index, ULONG type) const;
    // The rule and end of a loaded pattern as the model's record: its first day of the week, the
    // yearly interval, and a day of the month that shorter months lack as the client shows it
    // (their last day) unless all those occurrences are deleted.
    static _Recurrence RecurrenceRule(Mapi::COutlookRecurrencePattern &pattern);
    // The occurrences a day-of-month pattern puts on shorter months' last days, when all of them
    // are deleted: the pattern then shows what the server's plain day gives, and these deletions
    // are of no occurrence the server has. Empty otherwise.
    static std::vector<ULONG> SkippedMonthEnds(Mapi::COutlookRecurrencePattern &pattern);

    IMsgStore *m_pMsgStore = nullptr;
    IAddrBook *m_pAddrBook = nullptr;
    IMAPISupport *m_pSupport = nullptr;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    TimeZone::OlkTimeZone m_legacyZone{};
    wchar_t *m_pszLegacyZone = nullptr;
    TimeZone::OlkTimeZone m_startZone{};
    wchar_t *m_pszStartZone = nullptr;
    TimeZone::OlkTimeZone m_endZone{};
    wchar_t *m_pszEndZone = nullptr;
};

}  // namespace Korvex::Mail
