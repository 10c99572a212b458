/*
 * Translates between Outlook's enumerations and the server model's status values, with a small
 * constant table in each function. Each function passes its table, the value and a fallback to
 * Lookup, then turns the resulting int into the target type. The fallback often stands for a real
 * value that has no row, so adding a row or changing a fallback alters what unlisted values
 * become. The two directions are separate tables, and a change in one usually needs a matching
 * look at the other.
 */
#include "Convert/EnumConversions.h"

#include <cstddef>

namespace Korvex::Mapi {

namespace {

using Mail::Attendee;
using Mail::Comp;
using Mail::RecurrenceType;

// Both sides are plain ints so that one row type serves each pair of enumerations and both
// directions. The tables rely on implicit conversion, which a scoped enumeration would not offer.
struct EnumRow {
    int from;
    int to;
};

// Scans the rows in order, so the first row with a matching source value wins. The array length is
// deduced from the table, and a new row needs no count adjusted.
template <std::size_t N>
int Lookup(const EnumRow (&rows)[N], int value, int otherwise)
{
    for (const EnumRow &row : rows) {
        if (row.from == value) {
            return row.to;
        }
    }
    return otherwise;
}

}  // namespace

// Daily has no row: olRecursDaily and unknown values alike reach it through the fallback.
RecurrenceType ConvertRecurrenceType(Olk::OlRecurrenceType value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olRecursWeekly, RecurrenceType::Weekly},
        {Olk::olRecursMonthly, RecurrenceType::MonthlyByDay},
        {Olk::olRecursMonthNth, RecurrenceType::MonthlyByWeekday},
        {Olk::olRecursYearly, RecurrenceType::YearlyByDay},
        {Olk::olRecursYearNth, RecurrenceType::YearlyByWeekday},
    };
    return RecurrenceType(static_cast<RecurrenceType::Value>(Lookup(kRows, value, RecurrenceType::Daily)));
}

// olTentative relies on the fallback, so a busy state the table does not know also shows as
// tentative rather than as free or busy.
Comp::BusyStatus ConvertBusyStatus(Olk::OlBusyStatus value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olFree, Comp::BusyStatus::Free},
        {Olk::olBusy, Comp::BusyStatus::Busy},
        {Olk::olOutOfOffice, Comp::BusyStatus::OutOfOffice},
    };
    return Comp::BusyStatus(Lookup(kRows, value, Comp::BusyStatus::Tentative));
}

// olResponseNone is covered by the fallback. Compare ConvertMtgResponseStatusToPartStat, which
// reads the same Outlook values but gives other answers for the organizer and for no response.
Comp::ResponseStatus ConvertResponseStatus(Olk::OlResponseStatus value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olResponseTentative, Comp::ResponseStatus::Tentative},
        {Olk::olResponseAccepted, Comp::ResponseStatus::Accepted},
        {Olk::olResponseDeclined, Comp::ResponseStatus::Declined},
        {Olk::olResponseNotResponded, Comp::ResponseStatus::NeedsAction},
    };
    return Comp::ResponseStatus(Lookup(kRows, value, Comp::ResponseStatus::None));
}

// Values without a row, olNonMeeting among them, give NotAMeeting.
Comp::MeetingStatus ConvertMeetingStatus(Olk::OlMeetingStatus value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olMeeting, Comp::MeetingStatus::Meeting},
        {Olk::olMeetingReceived, Comp::MeetingStatus::Received},
        {Olk::olMeetingCanceled, Comp::MeetingStatus::Canceled},
    };
    return Comp::MeetingStatus(Lookup(kRows, value, Comp::MeetingStatus::NotAMeeting));
}

// olTaskInProgress comes out through the fallback. No Outlook value here leads to the model's
// Cancelled.
Comp::TaskStatus ConvertTaskStatus(Olk::OlTaskStatus value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olTaskNotStarted, Comp::TaskStatus::NotStarted},
        {Olk::olTaskComplete, Comp::TaskStatus::Completed},
        {Olk::olTaskWaiting, Comp::TaskStatus::Waiting},
        {Olk::olTaskDeferred, Comp::TaskStatus::Deferred},
    };
    return Comp::TaskStatus(Lookup(kRows, value, Comp::TaskStatus::InProgress));
}

// Normal importance needs no row, being the fallback.
Comp::Importance ConvertImportance(Olk::OlImportance value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olImportanceLow, Comp::Importance::Low},
        {Olk::olImportanceHigh, Comp::Importance::High},
    };
    return Comp::Importance(Lookup(kRows, value, Comp::Importance::Normal));
}

// The organizer counts as having accepted, while both no response and olResponseNone become
// NeedsAction. The way back through ConvertPartStatusToOlkValue is therefore not exact:
// olResponseOrganized becomes Accepted and returns as olResponseAccepted.
Attendee::PartStat ConvertMtgResponseStatusToPartStat(Olk::OlResponseStatus value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olResponseOrganized, Attendee::PartStat::Accepted},
        {Olk::olResponseTentative, Attendee::PartStat::Tentative},
        {Olk::olResponseAccepted, Attendee::PartStat::Accepted},
        {Olk::olResponseDeclined, Attendee::PartStat::Declined},
    };
    return Attendee::PartStat(Lookup(kRows, value, Attendee::PartStat::NeedsAction));
}

Attendee::Role ConvertAttendeeType(Olk::OlMeetingRecipientType value)
{
    static constexpr EnumRow kRows[] = {
        {Olk::olOrganizer, Attendee::Role::Chair},
        {Olk::olRequired, Attendee::Role::Required},
        {Olk::olOptional, Attendee::Role::Optional},
    };
    return Attendee::Role(Lookup(kRows, value, Attendee::Role::NonParticipant));
}

// The exact mirror of ConvertRecurrenceType; a new recurrence type needs a row in both tables, or
// it turns into a daily one.
Olk::OlRecurrenceType ConvertRecurrenceTypeToOlkValue(const RecurrenceType &value)
{
    static constexpr EnumRow kRows[] = {
        {RecurrenceType::MonthlyByDay, Olk::olRecursMonthly},
        {RecurrenceType::MonthlyByWeekday, Olk::olRecursMonthNth},
        {RecurrenceType::Weekly, Olk::olRecursWeekly},
        {RecurrenceType::YearlyByDay, Olk::olRecursYearly},
        {RecurrenceType::YearlyByWeekday, Olk::olRecursYearNth},
    };
    return static_cast<Olk::OlRecurrenceType>(
        Lookup(kRows, value.GetRecurrenceTypeValue(), Olk::olRecursDaily));
}

Olk::OlBusyStatus ConvertBusyStatusToOlkValue(const Comp::BusyStatus &value)
{
    static constexpr EnumRow kRows[] = {
        {Comp::BusyStatus::Free, Olk::olFree},
        {Comp::BusyStatus::Busy, Olk::olBusy},
        {Comp::BusyStatus::OutOfOffice, Olk::olOutOfOffice},
    };
    return static_cast<Olk::OlBusyStatus>(Lookup(kRows, value.GetBusyStatusValue(), Olk::olTentative));
}

// None needs its own row here because the fallback is olResponseOrganized; without that row an
// item with no response would come back as the user's own meeting.
Olk::OlResponseStatus ConvertResponseStatusToOlkValue(const Comp::ResponseStatus &value)
{
    static constexpr EnumRow kRows[] = {
        {Comp::ResponseStatus::Tentative, Olk::olResponseTentative},
        {Comp::ResponseStatus::Accepted, Olk::olResponseAccepted},
        {Comp::ResponseStatus::Declined, Olk::olResponseDeclined},
        {Comp::ResponseStatus::NeedsAction, Olk::olResponseNotResponded},
        {Comp::ResponseStatus::None, Olk::olResponseNone},
    };
    return static_cast<Olk::OlResponseStatus>(
        Lookup(kRows, value.GetResponseStatusValue(), Olk::olResponseOrganized));
}

Olk::OlMeetingStatus ConvertMeetingStatusToOlkValue(const Comp::MeetingStatus &value)
{
    static constexpr EnumRow kRows[] = {
        {Comp::MeetingStatus::Meeting, Olk::olMeeting},
        {Comp::MeetingStatus::Received, Olk::olMeetingReceived},
        {Comp::MeetingStatus::Canceled, Olk::olMeetingCanceled},
    };
    return static_cast<Olk::OlMeetingStatus>(Lookup(kRows, value.GetMeetingStatusValue(), Olk::olNonMeeting));
}

// Works from the component's general status, not its meeting status, so it never yields
// olNonMeeting: every status but Cancelled gives olMeeting.
Olk::OlMeetingStatus ConvertStatusToOlkValue(const Comp::Status &value)
{
    static constexpr EnumRow kRows[] = {
        {Comp::Status::Cancelled, Olk::olMeetingCanceled},
    };
    return static_cast<Olk::OlMeetingStatus>(Lookup(kRows, value.GetStatusValue(), Olk::olMeeting));
}

// Two source values share olTaskComplete, so Outlook's value alone cannot tell a finished task
// from a cancelled one.
Olk::OlTaskStatus ConvertTaskStatusToOlkValue(const Comp::TaskStatus &value)
{
    static constexpr EnumRow kRows[] = {
        {Comp::TaskStatus::NotStarted, Olk::olTaskNotStarted},
        {Comp::TaskStatus::Completed, Olk::olTaskComplete},
        {Comp::TaskStatus::Cancelled, Olk::olTaskComplete},
        {Comp::TaskStatus::Waiting, Olk::olTaskWaiting},
        {Comp::TaskStatus::Deferred, Olk::olTaskDeferred},
    };
    return static_cast<Olk::OlTaskStatus>(Lookup(kRows, value.GetTaskStatusValue(), Olk::olTaskInProgress));
}

// The Normal row and the fallback agree, so an unknown importance is treated as normal.
Olk::OlImportance ConvertImportanceToOlkValue(const Comp::Importance &value)
{
    static constexpr EnumRow kRows[] = {
        {Comp::Importance::Low, Olk::olImportanceLow},
        {Comp::Importance::Normal, Olk::olImportanceNormal},
        {Comp::Importance::High, Olk::olImportanceHigh},
    };
    return static_cast<Olk::OlImportance>(Lookup(kRows, value.GetImportanceValue(), Olk::olImportanceNormal));
}

// NeedsAction and unlisted states become olResponseNotResponded. KorvexToOL::AddAttendee stores
// this result as the recipient's tracking status.
Olk::OlResponseStatus ConvertPartStatusToOlkValue(const Attendee::PartStat &value)
{
    static constexpr EnumRow kRows[] = {
        {Attendee::PartStat::Tentative, Olk::olResponseTentative},
        {Attendee::PartStat::Accepted, Olk::olResponseAccepted},
        {Attendee::PartStat::Declined, Olk::olResponseDeclined},
    };
    return static_cast<Olk::OlResponseStatus>(
        Lookup(kRows, value.GetPartStatusValue(), Olk::olResponseNotResponded));
}

// Optional and NonParticipant both fall through to olOptional.
Olk::OlMeetingRecipientType ConvertRoleToOlkValue(const Attendee::Role &value)
{
    static constexpr EnumRow kRows[] = {
        {Attendee::Role::Chair, Olk::olOrganizer},
        {Attendee::Role::Required, Olk::olRequired},
    };
    return static_cast<Olk::OlMeetingRecipientType>(Lookup(kRows, value.GetRoleValue(), Olk::olOptional));
}

}  // namespace Korvex::Mapi
