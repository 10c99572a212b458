// Outlook's enumeration values (as stored in its item properties) and the server item model's
// status values, each way. Every function is a table lookup with one fixed answer for a value the
// table does not list, so some values do not come back as they went: Outlook's "organized"
// response becomes "NONE" and returns as none, a resource recipient becomes "NON" and returns as
// optional, a cancelled task returns as complete.
//   Olk::OlBusyStatus olk = ConvertBusyStatusToOlkValue(comp.GetBusyStatus());
//   comp.SetBusyStatus(ConvertBusyStatus(olk));
#pragma once

#include "Convert/OlkEnums.h"
#include "KvxExports.h"
#include "Mapi/Attendee.h"
#include "Mapi/Comp.h"
#include "Mapi/RecurrenceType.h"

namespace Korvex::Mapi {

// Outlook to the server model.
KVXRPC_API Mail::RecurrenceType ConvertRecurrenceType(Olk::OlRecurrenceType value);
KVXRPC_API Mail::Comp::BusyStatus ConvertBusyStatus(Olk::OlBusyStatus value);
KVXRPC_API Mail::Comp::ResponseStatus ConvertResponseStatus(Olk::OlResponseStatus value);
KVXRPC_API Mail::Comp::MeetingStatus ConvertMeetingStatus(Olk::OlMeetingStatus value);
KVXRPC_API Mail::Comp::TaskStatus ConvertTaskStatus(Olk::OlTaskStatus value);
KVXRPC_API Mail::Comp::Importance ConvertImportance(Olk::OlImportance value);
// A meeting response as the attendee's participation status.
KVXRPC_API Mail::Attendee::PartStat ConvertMtgResponseStatusToPartStat(Olk::OlResponseStatus value);
// A meeting recipient's type as the attendee's role.
KVXRPC_API Mail::Attendee::Role ConvertAttendeeType(Olk::OlMeetingRecipientType value);

// The server model to Outlook.
KVXRPC_API Olk::OlRecurrenceType ConvertRecurrenceTypeToOlkValue(const Mail::RecurrenceType &value);
KVXRPC_API Olk::OlBusyStatus ConvertBusyStatusToOlkValue(const Mail::Comp::BusyStatus &value);
KVXRPC_API Olk::OlResponseStatus ConvertResponseStatusToOlkValue(const Mail::Comp::ResponseStatus &value);
KVXRPC_API Olk::OlMeetingStatus ConvertMeetingStatusToOlkValue(const Mail::Comp::MeetingStatus &value);
// A component's status as the meeting status: cancelled, or else a meeting.
KVXRPC_API Olk::OlMeetingStatus ConvertStatusToOlkValue(const Mail::Comp::Status &value);
KVXRPC_API Olk::OlTaskStatus ConvertTaskStatusToOlkValue(const Mail::Comp::TaskStatus &value);
KVXRPC_API Olk::OlImportance ConvertImportanceToOlkValue(const Mail::Comp::Importance &value);
KVXRPC_API Olk::OlResponseStatus ConvertPartStatusToOlkValue(const Mail::Attendee::PartStat &value);
KVXRPC_API Olk::OlMeetingRecipientType ConvertRoleToOlkValue(const Mail::Attendee::Role &value);

}  // namespace Korvex::Mapi
