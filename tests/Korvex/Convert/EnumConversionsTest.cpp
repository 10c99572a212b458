// Outlook's enumeration numbers and the item model's status values, each way, with the fixed
// answer for anything a table does not list.
#include <gtest/gtest.h>

#include "Convert/EnumConversions.h"

namespace Korvex::Test::EnumConversionsTest {

using Mail::Attendee;
using Mail::Comp;
using Mail::RecurrenceType;

// One Outlook number and what the server gets for it (as its text, or its value for types
// without text).
struct ToServerCase {
    int olk;
    const wchar_t *text;
};

TEST(EnumConversions, OutlookValuesBecomeServerTexts)
{
    const ToServerCase busy[] = {{0, L"F"}, {1, L"T"}, {2, L"B"}, {3, L"O"}, {4, L"T"}, {7, L"T"}, {-1, L"T"}};
    for (const ToServerCase &c : busy) {
        EXPECT_STREQ(c.text, Mapi::ConvertBusyStatus(static_cast<Olk::OlBusyStatus>(c.olk)).ToString()) << c.olk;
    }
    const ToServerCase response[] = {{0, L"NONE"},         {1, L"NONE"}, {2, L"TENT"}, {3, L"CONF"},
                                     {4, L"CANC"},         {5, L"NEEDS_ACTION"}, {6, L"NONE"}};
    for (const ToServerCase &c : response) {
        EXPECT_STREQ(c.text, Mapi::ConvertResponseStatus(static_cast<Olk::OlResponseStatus>(c.olk)).ToString())
            << c.olk;
    }
    const ToServerCase meeting[] = {{0, L"NON_MTG"},  {1, L"MTG"},     {2, L"NON_MTG"}, {3, L"RECEIVED"},
                                    {4, L"NON_MTG"},  {5, L"CANCELED"}, {7, L"NON_MTG"}};
    for (const ToServerCase &c : meeting) {
        EXPECT_STREQ(c.text, Mapi::ConvertMeetingStatus(static_cast<Olk::OlMeetingStatus>(c.olk)).ToString())
            << c.olk;
    }
    const ToServerCase task[] = {{0, L"NEED"},     {1, L"INPR"},     {2, L"COMP"}, {3, L"WAITING"},
                                 {4, L"DEFERRED"}, {5, L"INPR"}};
    for (const ToServerCase &c : task) {
        EXPECT_STREQ(c.text, Mapi::ConvertTaskStatus(static_cast<Olk::OlTaskStatus>(c.olk)).ToString()) << c.olk;
    }
    const ToServerCase importance[] = {{0, L"9"}, {1, L"5"}, {2, L"1"}, {3, L"5"}};
    for (const ToServerCase &c : importance) {
        EXPECT_STREQ(c.text, Mapi::ConvertImportance(static_cast<Olk::OlImportance>(c.olk)).ToString()) << c.olk;
    }
    const ToServerCase partStat[] = {{0, L"NE"}, {1, L"AC"}, {2, L"TE"}, {3, L"AC"},
                                     {4, L"DE"}, {5, L"NE"}, {9, L"NE"}};
    for (const ToServerCase &c : partStat) {
        EXPECT_STREQ(c.text,
                     Mapi::ConvertMtgResponseStatusToPartStat(static_cast<Olk::OlResponseStatus>(c.olk)).ToString())
            << c.olk;
    }
    const ToServerCase role[] = {{0, L"CH"}, {1, L"REQ"}, {2, L"OPT"}, {3, L"NON"}, {4, L"NON"}};
    for (const ToServerCase &c : role) {
        EXPECT_STREQ(c.text, Mapi::ConvertAttendeeType(static_cast<Olk::OlMeetingRecipientType>(c.olk)).ToString())
            << c.olk;
    }
}

TEST(EnumConversions, OutlookRecurrenceTypesBecomeTheModelsKinds)
{
    struct Case {
        int olk;
        RecurrenceType::Value kind;
    };
    const Case cases[] = {
        {0, RecurrenceType::Daily},          {1, RecurrenceType::Weekly},          {2, RecurrenceType::MonthlyByDay},
        {3, RecurrenceType::MonthlyByWeekday}, {4, RecurrenceType::Daily},         {5, RecurrenceType::YearlyByDay},
        {6, RecurrenceType::YearlyByWeekday},  {7, RecurrenceType::Daily},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.kind, Mapi::ConvertRecurrenceType(static_cast<Olk::OlRecurrenceType>(c.olk)).GetRecurrenceTypeValue())
            << c.olk;
    }
}

// One server text (read as the wrapper reads it) and the Outlook number it gives.
struct ToOutlookCase {
    const wchar_t *text;
    int olk;
};

TEST(EnumConversions, ServerTextsBecomeOutlookValues)
{
    const ToOutlookCase busy[] = {{L"F", 0}, {L"B", 2}, {L"T", 1}, {L"O", 3}};
    for (const ToOutlookCase &c : busy) {
        EXPECT_EQ(c.olk, Mapi::ConvertBusyStatusToOlkValue(Comp::BusyStatus::FromString(c.text))) << c.text;
    }
    const ToOutlookCase response[] = {{L"TENT", 2}, {L"CONF", 3}, {L"CANC", 4}, {L"NEEDS_ACTION", 5}, {L"NONE", 0}};
    for (const ToOutlookCase &c : response) {
        EXPECT_EQ(c.olk, Mapi::ConvertResponseStatusToOlkValue(Comp::ResponseStatus::FromString(c.text))) << c.text;
    }
    const ToOutlookCase meeting[] = {{L"NON_MTG", 0}, {L"MTG", 1}, {L"RECEIVED", 3}, {L"CANCELED", 5}};
    for (const ToOutlookCase &c : meeting) {
        EXPECT_EQ(c.olk, Mapi::ConvertMeetingStatusToOlkValue(Comp::MeetingStatus::FromString(c.text))) << c.text;
    }
    const ToOutlookCase status[] = {{L"TENT", 1}, {L"CONF", 1}, {L"CANC", 5}};
    for (const ToOutlookCase &c : status) {
        EXPECT_EQ(c.olk, Mapi::ConvertStatusToOlkValue(Comp::Status::FromString(c.text))) << c.text;
    }
    const ToOutlookCase task[] = {{L"NEED", 0},    {L"COMP", 2},     {L"INPR", 1},
                                  {L"CANC", 2},    {L"WAITING", 3},  {L"DEFERRED", 4}};
    for (const ToOutlookCase &c : task) {
        EXPECT_EQ(c.olk, Mapi::ConvertTaskStatusToOlkValue(Comp::TaskStatus::FromString(c.text))) << c.text;
    }
    const ToOutlookCase importance[] = {{L"9", 0}, {L"5", 1}, {L"1", 2}};
    for (const ToOutlookCase &c : importance) {
        EXPECT_EQ(c.olk, Mapi::ConvertImportanceToOlkValue(Comp::Importance::FromString(c.text))) << c.text;
    }
    const ToOutlookCase partStat[] = {{L"NE", 5}, {L"TE", 2}, {L"AC", 3}, {L"DE", 4}, {L"DG", 5}};
    for (const ToOutlookCase &c : partStat) {
        EXPECT_EQ(c.olk, Mapi::ConvertPartStatusToOlkValue(Attendee::PartStat::FromString(c.text))) << c.text;
    }
    const ToOutlookCase role[] = {{L"CH", 0}, {L"REQ", 1}, {L"OPT", 2}, {L"NON", 2}};
    for (const ToOutlookCase &c : role) {
        EXPECT_EQ(c.olk, Mapi::ConvertRoleToOlkValue(Attendee::Role::FromString(c.text))) << c.text;
    }
}

TEST(EnumConversions, ServerRecurrenceKindsBecomeOutlookTypes)
{
    struct Case {
        RecurrenceType::Value kind;
        int olk;
    };
    const Case cases[] = {
        {RecurrenceType::Daily, 0},        {RecurrenceType::MonthlyByDay, 2}, {RecurrenceType::MonthlyByWeekday, 3},
        {RecurrenceType::Weekly, 1},       {RecurrenceType::YearlyByDay, 5},  {RecurrenceType::YearlyByWeekday, 6},
        {static_cast<RecurrenceType::Value>(7), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.olk, Mapi::ConvertRecurrenceTypeToOlkValue(RecurrenceType(c.kind))) << c.kind;
    }
}

// Values outside a wrapper's table take the column for anything else.
TEST(EnumConversions, OutOfRangeWrapperValuesGiveTheFixedAnswer)
{
    EXPECT_EQ(Olk::olTentative, Mapi::ConvertBusyStatusToOlkValue(Comp::BusyStatus(9)));
    EXPECT_EQ(Olk::olResponseOrganized, Mapi::ConvertResponseStatusToOlkValue(Comp::ResponseStatus(-1)));
    EXPECT_EQ(Olk::olNonMeeting, Mapi::ConvertMeetingStatusToOlkValue(Comp::MeetingStatus(8)));
    EXPECT_EQ(Olk::olMeeting, Mapi::ConvertStatusToOlkValue(Comp::Status(8)));
    EXPECT_EQ(Olk::olTaskInProgress, Mapi::ConvertTaskStatusToOlkValue(Comp::TaskStatus(8)));
    EXPECT_EQ(Olk::olImportanceNormal, Mapi::ConvertImportanceToOlkValue(Comp::Importance(8)));
    EXPECT_EQ(Olk::olResponseNotResponded, Mapi::ConvertPartStatusToOlkValue(Attendee::PartStat(8)));
    EXPECT_EQ(Olk::olOptional, Mapi::ConvertRoleToOlkValue(Attendee::Role(8)));
}

// Round trips that do not come back to where they started.
TEST(EnumConversions, SomeRoundTripsLandElsewhere)
{
    const Comp::ResponseStatus organized = Mapi::ConvertResponseStatus(Olk::olResponseOrganized);
    EXPECT_STREQ(L"NONE", organized.ToString());
    EXPECT_EQ(Olk::olResponseNone, Mapi::ConvertResponseStatusToOlkValue(organized));

    const Attendee::Role resource = Mapi::ConvertAttendeeType(Olk::olResource);
    EXPECT_STREQ(L"NON", resource.ToString());
    EXPECT_EQ(Olk::olOptional, Mapi::ConvertRoleToOlkValue(resource));

    EXPECT_STREQ(L"T", Mapi::ConvertBusyStatus(static_cast<Olk::OlBusyStatus>(7)).ToString());
    EXPECT_EQ(Olk::olTentative, Mapi::ConvertBusyStatusToOlkValue(Mapi::ConvertBusyStatus(Olk::olTentative)));
    EXPECT_EQ(Olk::olTaskComplete, Mapi::ConvertTaskStatusToOlkValue(Comp::TaskStatus::FromString(L"CANC")));
    EXPECT_EQ(Olk::olResponseNotResponded, Mapi::ConvertPartStatusToOlkValue(Attendee::PartStat::FromString(L"DG")));
}

}  // namespace Korvex::Test::EnumConversionsTest
