// Pushes a whole calendar item to the server in one call: "SetAppointmentRequest" for an
// appointment, "SetTaskRequest" for every other kind. The call holds the default invitation, each
// exception and each cancelled occurrence as an m element (zones, the inv with its dates,
// organizer, attendees, recurrence, reminder and task fields, subject, bodies, attachment tokens).
//   SetAppointmentRequest::Attachments uploaded;  // invitation -> its uploaded attachments
//   SetAppointmentRequest request(*item, Mail::Item_Appointment, &uploaded, tagIds, tagNames, 10);
//   connection.SendRequestSynchronousKC(request, &answer, ...);  // a SetAppointmentResponse
// The item, the map and the tag lists are read during construction only.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <map>
#include <string>
#include <vector>

#include "Mapi/ItemTags.h"
#include "Mapi/MailItemType.h"
#include "Requests/AttachmentDetails.h"
#include "Rpc/Request.h"
#include "ScopedInterface.h"

namespace Korvex::Mail {
class Appointment;
class Attendee;
class Comp;
class Inv;
class TimeZone;
struct _Alarm;
struct _Recurrence;
}  // namespace Korvex::Mail

namespace Korvex::Rpc {

class KVXRPC_API SetAppointmentRequest : public Request {
public:
    // The uploaded attachments of each invitation of the item; neither copied nor freed.
    using Attachments = std::map<const Mail::Inv *, std::vector<AttachmentDetails *>>;

    // A null map counts as empty.
    SetAppointmentRequest(Mail::Appointment &appointment, Mail::MailItemType kind, const Attachments *attachments,
                          const Mail::TagIdList &tagIds, const Mail::TagNameList &tagNames, long folderId);

    // A zone id as the server takes it: every ":" becomes "." and then every ";" becomes " /".
    static std::wstring ZoneIdText(const wchar_t *id);

private:
    void AddDefault(IXMLDOMElement *parent, const Mail::Inv &inv);
    void AddException(IXMLDOMElement *parent, const Mail::Inv &inv, int cancel);
    void AddMsg(IXMLDOMElement *parent, const Mail::Inv &inv, int exception, int cancel);
    void AddInvite(IXMLDOMElement *m, const Mail::Inv &inv, int exception, int cancel);
    void AddTimezone(IXMLDOMElement *parent, const Mail::TimeZone *zone);
    void AddTimezoneTransition(IXMLDOMElement *parent, const wchar_t *name, const SYSTEMTIME &rule);
    void AddDateNode(const wchar_t *name, double time, bool withTime, const Mail::TimeZone *zone,
                     IXMLDOMElement *parent);
    void AddOrganizer(IXMLDOMElement *inv, const Mail::Comp &comp);
    void AddAttendees(IXMLDOMElement *inv, const Mail::Comp &comp);
    void AddRecurrence(IXMLDOMElement *inv, const Mail::Comp &comp);
    void SetDailyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence);
    void SetWeeklyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence);
    void SetMonthlyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence);
    void SetMonthNthRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence);
    void SetYearlyRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence);
    void SetYearNthRecurrence(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence);
    void AddFrequency(IXMLDOMElement *rule, const wchar_t *frequency);
    void AddInterval(IXMLDOMElement *rule, int interval);
    void AddDayOfWeek(IXMLDOMElement *rule, int mask);
    void AddDayOfMonth(IXMLDOMElement *rule, int day);
    // The day of the month, on the last day of the months (with the month's shortest and longest
    // lengths) that lack it when the rule says so.
    void AddDayOfMonth(IXMLDOMElement *rule, const Mail::_Recurrence &recurrence, int day, int shortest, int longest);
    // The first day of the week, written when it is not the server's Monday.
    void AddWeekStart(IXMLDOMElement *rule, int day);
    void AddMonthOfYear(IXMLDOMElement *rule, int month);
    void AddInstance(IXMLDOMElement *rule, int instance);
    void AddAlarm(IXMLDOMElement *inv, const Mail::Comp &comp);
    void AddXPropNode(IXMLDOMElement *parent, const wchar_t *name, const wchar_t *value);
    void AddSubject(IXMLDOMElement *m, const Mail::Comp &comp);
    void ProcessBody(IXMLDOMElement *m, const Mail::Inv &inv);
    void AddAttachments(IXMLDOMElement *m, const Mail::Inv &inv);

    // A new element appended to parent and held by child; false when the DOM fails.
    bool Child(IXMLDOMElement *parent, const wchar_t *name, Util::ScopedInterface<IXMLDOMElement> &child);
    // The date text of the time: in the item's zone; without one as UTC (a date alone as stored);
    // always as stored for a target-zone item. Empty when it cannot be made.
    std::wstring DateText(double time, bool withTime, const Mail::TimeZone *zone) const;

    const wchar_t *m_pszUid = nullptr;
    const Attachments *m_pAttachments = nullptr;
    const Mail::Inv *m_pDefaultInv = nullptr;
    int m_nTargetZoneTime = 0;
};

}  // namespace Korvex::Rpc
