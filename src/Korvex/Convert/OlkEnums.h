// Outlook's object-model enumerations, as the plain numbers Outlook stores in its item properties.
// Each has a fixed underlying type, so that any stored number (also one Outlook never wrote) is a
// valid value to pass around.
#pragma once

namespace Olk {

enum OlRecurrenceType : int {
    olRecursDaily = 0,
    olRecursWeekly = 1,
    olRecursMonthly = 2,
    olRecursMonthNth = 3,
    olRecursYearly = 5,
    olRecursYearNth = 6,
};

enum OlBusyStatus : int {
    olFree = 0,
    olTentative = 1,
    olBusy = 2,
    olOutOfOffice = 3,
};

enum OlResponseStatus : int {
    olResponseNone = 0,
    olResponseOrganized = 1,
    olResponseTentative = 2,
    olResponseAccepted = 3,
    olResponseDeclined = 4,
    olResponseNotResponded = 5,
};

enum OlMeetingStatus : int {
    olNonMeeting = 0,
    olMeeting = 1,
    olMeetingReceived = 3,
    olMeetingCanceled = 5,
};

enum OlTaskStatus : int {
    olTaskNotStarted = 0,
    olTaskInProgress = 1,
    olTaskComplete = 2,
    olTaskWaiting = 3,
    olTaskDeferred = 4,
};

enum OlImportance : int {
    olImportanceLow = 0,
    olImportanceNormal = 1,
    olImportanceHigh = 2,
};

enum OlMeetingRecipientType : int {
    olOrganizer = 0,
    olRequired = 1,
    olOptional = 2,
    olResource = 3,
};

}  // namespace Olk
