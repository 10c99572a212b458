// The in-memory calendar item: status values and their server texts, the defaults and setters of
// components, ownership down the tree (each invitation released once), and the copy of an
// invitation for one occurrence.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "Mapi/Appointment.h"
#include "Mapi/Comp.h"
#include "Mapi/DayOfWeek.h"
#include "Mapi/Inv.h"
#include "Mapi/TimeZone.h"
#include "Base/StringUtil.h"
#include "Base/TimeUtil.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Mail;

// A null pointer the compiler cannot see as one, as callers hand it over.
template <class T>
[[gnu::noipa]] T *Null()
{
    return nullptr;
}

// Reads an enumeration wrapper through its three text operations.
struct TextCase {
    const wchar_t *text;
    int value;         // what FromString gives
    const wchar_t *back;  // what ToString of that gives
};

template <class Wrapper, class Getter>
void CheckTexts(const std::vector<TextCase> &cases, Getter value)
{
    for (const TextCase &c : cases) {
        const Wrapper read = Wrapper::FromString(c.text);
        EXPECT_EQ(c.value, static_cast<int>(value(read))) << (c.text ? c.text : L"(null)");
        EXPECT_STREQ(c.back, read.ToString()) << (c.text ? c.text : L"(null)");
        EXPECT_TRUE(read == Wrapper(c.value));
        EXPECT_FALSE(read != Wrapper(c.value));
    }
}

TEST(MailItemModel, StatusTextsAreReadIgnoringCaseAndUnknownTextsTakeTheUnknownValue)
{
    CheckTexts<Comp::BusyStatus>({{L"F", 0, L"F"}, {L"b", 1, L"B"}, {L"t", 2, L"T"}, {L"O", 3, L"O"},
                                  {L"X", 2, L"T"}, {nullptr, 2, L"T"}},
                                 [](const Comp::BusyStatus &s) { return s.GetBusyStatusValue(); });
    CheckTexts<Comp::MeetingStatus>({{L"non_mtg", 0, L"NON_MTG"}, {L"MTG", 1, L"MTG"}, {L"Received", 2, L"RECEIVED"},
                                     {L"CANCELED", 3, L"CANCELED"}, {L"CANCELLED", 0, L"NON_MTG"}},
                                    [](const Comp::MeetingStatus &s) { return s.GetMeetingStatusValue(); });
    CheckTexts<Comp::Status>({{L"TENT", 0, L"TENT"}, {L"conf", 1, L"CONF"}, {L"CANC", 2, L"CANC"}, {L"", 0, L"TENT"}},
                             [](const Comp::Status &s) { return s.GetStatusValue(); });
    CheckTexts<Comp::ResponseStatus>({{L"TENT", 0, L"TENT"}, {L"CONF", 1, L"CONF"}, {L"canc", 2, L"CANC"},
                                      {L"NEEDS_ACTION", 3, L"NEEDS_ACTION"}, {L"NONE", 4, L"NONE"}, {L"AC", 4, L"NONE"}},
                                     [](const Comp::ResponseStatus &s) { return s.GetResponseStatusValue(); });
    CheckTexts<Comp::TaskStatus>({{L"NEED", 0, L"NEED"}, {L"COMP", 1, L"COMP"}, {L"INPR", 2, L"INPR"},
                                  {L"CANC", 3, L"CANC"}, {L"waiting", 4, L"WAITING"}, {L"DEFERRED", 5, L"DEFERRED"},
                                  {L"DONE", 2, L"INPR"}},
                                 [](const Comp::TaskStatus &s) { return s.GetTaskStatusValue(); });
    CheckTexts<Attendee::PartStat>({{L"NE", 0, L"NE"}, {L"te", 1, L"TE"}, {L"AC", 2, L"AC"}, {L"DE", 3, L"DE"},
                                    {L"DG", 4, L"DG"}, {L"ACCEPTED", 0, L"NE"}},
                                   [](const Attendee::PartStat &s) { return s.GetPartStatusValue(); });
    CheckTexts<Attendee::Role>({{L"CH", 0, L"CH"}, {L"req", 1, L"REQ"}, {L"OPT", 2, L"OPT"}, {L"NON", 3, L"NON"},
                                {L"CHAIR", 1, L"REQ"}},
                               [](const Attendee::Role &s) { return s.GetRoleValue(); });
    CheckTexts<Attendee::UserType>({{L"IND", 0, L"IND"}, {L"GRO", 1, L"GRO"}, {L"res", 2, L"RES"}, {L"ROO", 3, L"ROO"},
                                    {L"UNK", 4, L"UNK"}, {L"ROOM", 4, L"UNK"}},
                                   [](const Attendee::UserType &s) { return s.GetUserTypeValue(); });

    // The defaults of the wrappers themselves, and the exported tables.
    EXPECT_EQ(Comp::BusyStatus::Tentative, Comp::BusyStatus().GetBusyStatusValue());
    EXPECT_EQ(Comp::Status::Confirmed, Comp::Status().GetStatusValue());
    EXPECT_EQ(Comp::ResponseStatus::None, Comp::ResponseStatus().GetResponseStatusValue());
    EXPECT_EQ(Comp::TaskStatus::NotStarted, Comp::TaskStatus().GetTaskStatusValue());
    EXPECT_EQ(Attendee::Role::Required, Attendee::Role().GetRoleValue());
    EXPECT_EQ(Attendee::UserType::Unknown, Attendee::UserType().GetUserTypeValue());
    EXPECT_STREQ(L"NEEDS_ACTION", Comp::ResponseStatus::_szwResponseStatus[3]);
    EXPECT_STREQ(L"ROO", Attendee::UserType::_szwUserType[3]);
    EXPECT_TRUE(Comp::Status(Comp::Status::Cancelled).GetIsCancelled());
    EXPECT_FALSE(Comp::Status(Comp::Status::Tentative).GetIsCancelled());
    EXPECT_STREQ(L"T", Comp::BusyStatus(17).ToString());  // outside the table: the unknown text
}

TEST(MailItemModel, ImportanceIsAPriorityNumberAndDaysAreBits)
{
    const struct {
        const wchar_t *text;
        Comp::Importance::Value value;
    } cases[] = {{L"1", Comp::Importance::High}, {L"3", Comp::Importance::High},   {L"4", Comp::Importance::High},
                 {L"5", Comp::Importance::Normal}, {L"6", Comp::Importance::Low},  {L"7", Comp::Importance::Low},
                 {L"9", Comp::Importance::Low},   {L"0", Comp::Importance::Normal}, {L"10", Comp::Importance::Normal},
                 {L"high", Comp::Importance::Normal}, {nullptr, Comp::Importance::Normal}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.value, Comp::Importance::FromString(c.text).GetImportanceValue()) << (c.text ? c.text : L"");
    }
    EXPECT_STREQ(L"1", Comp::Importance(Comp::Importance::High).ToString());
    EXPECT_STREQ(L"5", Comp::Importance(Comp::Importance::Normal).ToString());
    EXPECT_STREQ(L"9", Comp::Importance(Comp::Importance::Low).ToString());
    EXPECT_STREQ(L"5", Comp::Importance(7).ToString());

    const struct {
        const wchar_t *text;
        int bit;
    } days[] = {{L"MO", 2}, {L"tu", 4}, {L"WE", 8}, {L"Th", 16}, {L"FR", 32}, {L"SA", 64},
                {L"SU", 1}, {L"XX", 1}, {nullptr, 1}};
    for (const auto &d : days) {
        EXPECT_EQ(d.bit, DayOfWeek::FromString(d.text).GetDayOfWeekValue());
    }
    EXPECT_EQ(DayOfWeek::SUNDAY, DayOfWeek().GetDayOfWeekValue());
    EXPECT_EQ(RecurrenceType::Daily, RecurrenceType().GetRecurrenceTypeValue());
    EXPECT_TRUE(RecurrenceType(RecurrenceType::Weekly) == RecurrenceType::Weekly);
    EXPECT_EQ(5, static_cast<int>(RecurrenceType(RecurrenceType::YearlyByWeekday)));
}

TEST(MailItemModel, ANewComponentHoldsItsDefaults)
{
    Comp *comp = Comp::createComp();
    ASSERT_NE(nullptr, comp);
    EXPECT_EQ(-1, comp->GetDuration());
    EXPECT_TRUE(comp->GetOpaque());
    EXPECT_FALSE(comp->GetIsTask());
    EXPECT_EQ(Comp::TaskStatus::InProgress, comp->GetTaskStatus().GetTaskStatusValue());
    EXPECT_EQ(Comp::Importance::Normal, comp->GetImportance().GetImportanceValue());
    EXPECT_EQ(Comp::ResponseStatus::Accepted, comp->GetResponseStatus().GetResponseStatusValue());
    EXPECT_EQ(Comp::BusyStatus::Busy, comp->GetBusyStatus().GetBusyStatusValue());
    EXPECT_EQ(Comp::BusyStatus::Busy, comp->GetIntendedBusyStatus().GetBusyStatusValue());
    EXPECT_EQ(Comp::MeetingStatus::NotAMeeting, comp->GetMeetingStatus().GetMeetingStatusValue());
    EXPECT_EQ(Comp::Status::Confirmed, comp->GetStatus().GetStatusValue());
    EXPECT_EQ(Attendee::PartStat::NeedsAction, comp->GetMyPartStat().GetPartStatusValue());
    EXPECT_EQ(RecurrenceType::Daily, comp->GetRecurrence().type.GetRecurrenceTypeValue());
    EXPECT_EQ(0, comp->GetAlarm().set);
    EXPECT_STREQ(L"", comp->GetAlarm().trigger);
    EXPECT_EQ(nullptr, comp->GetSubject());
    EXPECT_FALSE(comp->HasOrganizer());
    EXPECT_EQ(0u, comp->GetUpdateTimeUnix());
    comp->destroy();

    Attendee *attendee = Attendee::createAttendee();
    EXPECT_EQ(Attendee::Role::Required, attendee->GetRole().GetRoleValue());
    EXPECT_EQ(Attendee::PartStat::NeedsAction, attendee->GetPartStatus().GetPartStatusValue());
    EXPECT_EQ(Attendee::UserType::Unknown, attendee->GetUserType().GetUserTypeValue());
    attendee->destroy();

    Null<Comp>()->destroy();  // nothing on null
    Null<Attendee>()->destroy();
}

TEST(MailItemModel, TheDurationIsSetOnceFromStartAndEnd)
{
    const struct {
        double start;
        double end;
        bool endFirst;
        int duration;
    } cases[] = {
        {45000.25, 45000.5, false, 360},
        {45000.25, 45000.5, true, 360},
        {45000.5, 45000.25, false, -1},  // an end before the start
        {45000.0, 45000.0, false, -1},
        {45000.0, 45001.0, false, 1440},
        {0.0, 45001.0, false, -1},  // no start yet
    };
    for (const auto &c : cases) {
        Comp *comp = Comp::createComp();
        if (c.endFirst) {
            comp->SetEndDate(c.end);
            comp->SetStartDate(c.start);
        } else {
            comp->SetStartDate(c.start);
            comp->SetEndDate(c.end);
        }
        EXPECT_EQ(c.duration, comp->GetDuration()) << c.start << " " << c.end;
        comp->SetStartDate(c.start - 1.0);  // a later change keeps a known duration
        if (c.duration != -1) {
            EXPECT_EQ(c.duration, comp->GetDuration());
        }
        comp->SetDuration(15);
        EXPECT_EQ(15, comp->GetDuration());
        comp->destroy();
    }
}

TEST(MailItemModel, DatesFrom4500OnAreUnset)
{
    EXPECT_FALSE(DateIsInitialized(949998.0));
    EXPECT_FALSE(DateIsInitialized(949997.0));
    EXPECT_FALSE(DateIsInitialized(1e9));
    EXPECT_TRUE(DateIsInitialized(949996.999));
    EXPECT_TRUE(DateIsInitialized(45000.0));
    EXPECT_TRUE(DateIsInitialized(0.0));
}

TEST(MailItemModel, TextsAreOwnedCopies)
{
    wchar_t subject[] = L"Planning";
    Comp *comp = Comp::createComp();
    comp->SetSubject(subject);
    subject[0] = L'X';
    EXPECT_STREQ(L"Planning", comp->GetSubject());
    comp->SetSubject(nullptr);
    EXPECT_EQ(nullptr, comp->GetSubject());

    comp->SetAlarm(1, 15, L"Soon", L"X-NAME", L"value");
    comp->SetAlarm(1, L"20240315T120000Z", L"At noon", nullptr, L"other");
    const _Alarm &alarm = comp->GetAlarm();
    EXPECT_EQ(15, alarm.minutesBefore);  // the trigger form leaves the minutes
    EXPECT_STREQ(L"20240315T120000Z", alarm.trigger);
    EXPECT_STREQ(L"At noon", alarm.description);
    EXPECT_EQ(nullptr, alarm.xPropName);
    comp->SetAlarm(0, 30, nullptr, nullptr, nullptr);
    EXPECT_STREQ(L"20240315T120000Z", comp->GetAlarm().trigger);  // the minutes form leaves the trigger
    comp->SetAlarm(1, L"12345678901234567890123456789", nullptr, nullptr, nullptr);
    EXPECT_EQ(23u, wcslen(comp->GetAlarm().trigger));
    EXPECT_STREQ(L"12345678901234567890123", comp->GetAlarm().trigger);
    comp->SetAlarmXPropName(L"name");
    comp->SetAlarmXPropValue(L"value");
    EXPECT_STREQ(L"name", comp->GetAlarm().xPropName);

    _Recurrence rule;
    rule.type = RecurrenceType::Weekly;
    rule.second = 62;
    comp->SetRecurrence(rule);
    EXPECT_TRUE(comp->GetIsRecurring());
    comp->ClearRecurrence();
    EXPECT_FALSE(comp->GetIsRecurring());
    EXPECT_EQ(62, comp->GetRecurrence().second);  // the rule stays

    wchar_t *recurId = nullptr;
    Util::CopyString(recurId, L"20240101T090000");
    comp->addCancelNodeRecurId(recurId);
    comp->addExcludeNodeRecurId(nullptr);
    EXPECT_EQ(1, comp->GetNumCancelNodeRecurIds());
    EXPECT_EQ(0, comp->GetNumExcludeNodeRecurIds());

    Attendee *first = Attendee::createAttendee();
    Attendee *second = Attendee::createAttendee();
    second->SetEmail(L"boss@example.com");
    comp->addOrganizerPart(first);
    comp->addOrganizerPart(second);  // the first is destroyed
    EXPECT_STREQ(L"boss@example.com", comp->GetOrganizer().GetEmail());
    comp->destroy();
}

TEST(MailItemModel, UpdateTimesAreWholeSecondsOf64Bits)
{
    Comp *comp = Comp::createComp();
    FILETIME epoch{};
    Util::UnixTimeToFileTime(0, epoch);
    comp->SetUpdateTimeFileTime(epoch);
    EXPECT_EQ(0u, comp->GetUpdateTimeUnix());
    FILETIME back = comp->GetUpdateTimeFileTime();
    EXPECT_EQ(Util::FileTimeToInt64(epoch), Util::FileTimeToInt64(back));

    const unsigned long long later = 4102444800ULL;  // 2100-01-01, past 32 bits of signed seconds
    comp->SetUpdateUnixTime(later);
    back = comp->GetUpdateTimeFileTime();
    EXPECT_EQ(Util::UnixTimeToFileTime(4102444800LL), Util::FileTimeToInt64(back));
    FILETIME withFraction = Util::Int64ToFileTime(Util::UnixTimeToFileTime(4102444800LL) + 9999999);
    comp->SetUpdateTimeFileTime(withFraction);
    EXPECT_EQ(later, comp->GetUpdateTimeUnix());
    comp->destroy();
}

TEST(MailItemModel, AppointmentIdsAndTimes)
{
    Appointment *item = Appointment::createAppointment();
    ASSERT_NE(nullptr, item);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    EXPECT_LE(Util::FileTimeToInt64(now) - Util::FileTimeToInt64(item->GetModified()), 600000000ULL);
    item->SetId(L"257");
    EXPECT_EQ(257, item->GetId());
    EXPECT_STREQ(L"257", item->GetIdString());
    item->SetId(L"abc");
    EXPECT_EQ(0, item->GetId());
    EXPECT_STREQ(L"abc", item->GetIdString());
    item->SetId(12L);
    EXPECT_STREQ(L"abc", item->GetIdString());
    item->SetParentFolder(L"10");
    EXPECT_EQ(10, item->GetParentFolderId());

    item->SetModified(4102444800LL);
    EXPECT_EQ(Util::UnixTimeToFileTime(4102444800LL), Util::FileTimeToInt64(item->GetModified()));
    item->SetModified(86400);
    EXPECT_EQ(Util::UnixTimeToFileTime(86400), Util::FileTimeToInt64(item->GetModified()));
    item->SetNextAlarm(4102444800LL);
    EXPECT_EQ(Util::UnixTimeToFileTime(4102444800LL), Util::FileTimeToInt64(item->GetNextAlarm()));
    item->SetNextAlarm(0);
    EXPECT_EQ(0u, Util::FileTimeToInt64(item->GetNextAlarm()));
    item->SetModified(0);
    EXPECT_GE(Util::FileTimeToInt64(item->GetModified()), Util::FileTimeToInt64(now));

    EXPECT_FALSE(item->IsTask());
    Inv *inv = Inv::createInv();
    item->SetDefaultInv(inv);
    EXPECT_FALSE(item->IsTask());
    Comp *comp = Comp::createComp();
    comp->SetIsTask(TRUE);
    inv->addCompPart(comp);
    EXPECT_TRUE(item->IsTask());
    item->addTagId(7);
    item->addTagName(L"red");
    EXPECT_EQ(1u, item->TagIds().size());
    EXPECT_EQ(L"red", item->TagNames()[0]);
    item->destroy();
}

// An invitation whose destruction is seen through the reference it holds on its stream.
struct Watched {
    Inv *inv;
    IStream *stream;
};

Watched NewWatched()
{
    Watched watched{Inv::createInv(), nullptr};
    CreateStreamOnHGlobal(nullptr, TRUE, &watched.stream);
    watched.inv->SetMimeStream(watched.stream);
    return watched;
}

// The references on the stream besides the test's own: 1 while the invitation lives.
ULONG HeldBy(const Watched &watched)
{
    watched.stream->AddRef();
    return watched.stream->Release() - 1;
}

TEST(MailItemModel, EachInvitationIsReleasedOnceWhateverHoldsIt)
{
    const struct {
        const char *what;
        BOOL isolated;
        BOOL orphan;
        bool defaultIsException;
        ULONG defaultHeldAfter;
    } cases[] = {
        {"ordinary", FALSE, FALSE, false, 0},
        {"isolated recurrence", TRUE, FALSE, false, 1},
        {"orphan", FALSE, TRUE, false, 1},
        {"default also an exception", FALSE, FALSE, true, 0},
        {"isolated, default an exception", TRUE, FALSE, true, 0},
    };
    for (const auto &c : cases) {
        Appointment *item = Appointment::createAppointment();
        Watched defaultInv = NewWatched();
        Watched exception = NewWatched();
        Watched cancelled = NewWatched();
        item->SetIsolatedRecurrence(c.isolated);
        item->SetIsOrphan(c.orphan);
        item->SetDefaultInv(defaultInv.inv);
        item->addException(exception.inv);
        if (c.defaultIsException) {
            item->addException(defaultInv.inv);
        }
        item->addCancelException(cancelled.inv);
        item->addException(nullptr);
        EXPECT_EQ(c.defaultIsException ? 2 : 1, item->NumExceptions()) << c.what;
        EXPECT_EQ(1, item->NumCancelExceptions());
        EXPECT_EQ(1u, HeldBy(defaultInv));
        item->destroy();
        EXPECT_EQ(c.defaultHeldAfter, HeldBy(defaultInv)) << c.what;
        EXPECT_EQ(0u, HeldBy(exception)) << c.what;
        EXPECT_EQ(0u, HeldBy(cancelled)) << c.what;
        if (c.defaultHeldAfter) {
            defaultInv.inv->destroy();
        }
        for (IStream *stream : {defaultInv.stream, exception.stream, cancelled.stream}) {
            EXPECT_EQ(0u, stream->Release());
        }
    }
    Null<Appointment>()->destroy();
    Null<Inv>()->destroy();
}

TEST(MailItemModel, ANewDefaultInvitationReplacesAnOwnedOne)
{
    Appointment *item = Appointment::createAppointment();
    Watched first = NewWatched();
    Watched second = NewWatched();
    item->SetDefaultInv(first.inv);
    item->SetDefaultInv(nullptr);  // keeps the first
    EXPECT_EQ(first.inv, &item->GetDefaultInv());
    item->SetDefaultInv(first.inv);  // the same one again: still alive
    EXPECT_EQ(1u, HeldBy(first));
    item->SetDefaultInv(second.inv);
    EXPECT_EQ(0u, HeldBy(first));
    EXPECT_EQ(second.inv, &item->GetDefaultInv());

    // One that an exception list holds is left to the list.
    Watched listed = NewWatched();
    item->addException(listed.inv);
    item->SetDefaultInv(listed.inv);
    item->SetDefaultInv(Inv::createInv());
    EXPECT_EQ(1u, HeldBy(listed));
    item->destroy();
    EXPECT_EQ(0u, HeldBy(listed));
    for (IStream *stream : {first.stream, second.stream, listed.stream}) {
        stream->Release();
    }
}

TEST(MailItemModel, ZonesOfAnInvitationAreFoundByTheirExactId)
{
    Inv *inv = Inv::createInv();
    TimeZone *eastern = inv->AddTimeZone(L"America/New_York");
    TimeZone *idless = inv->AddTimeZone(nullptr);
    TimeZone *second = inv->AddTimeZone(L"America/New_York");
    ASSERT_NE(nullptr, eastern);
    EXPECT_EQ(nullptr, idless->GetId());
    EXPECT_EQ(0, eastern->GetStandardOffset());
    EXPECT_EQ(3, inv->NumTimeZones());
    EXPECT_EQ(eastern, inv->TimeZoneById(L"America/New_York"));
    EXPECT_NE(second, inv->TimeZoneById(L"America/New_York"));
    EXPECT_EQ(nullptr, inv->TimeZoneById(L"america/new_york"));
    EXPECT_EQ(nullptr, inv->TimeZoneById(nullptr));
    EXPECT_EQ(idless, &inv->TimeZoneAt(1));
    inv->SetId(L"12");
    inv->SetSeqId(L"3");
    EXPECT_EQ(12, inv->GetId());
    EXPECT_EQ(3, inv->GetSeqId());
    inv->destroy();
}

TEST(MailItemModel, ACloneIsOneOccurrenceOfTheSeries)
{
    Inv *source = Inv::createInv();
    IStream *stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    source->SetId(5L);
    source->SetSeqId(2L);
    source->SetRecurId(L"20240101T090000");
    source->SetMimeBuffer("MIME");
    source->SetBody(L"body");
    source->SetReply(TRUE);
    source->SetMimeStream(stream);
    TimeZone *zone = source->AddTimeZone(L"Europe/Paris");
    zone->SetStandardOffset(60);

    Comp *comp = Comp::createComp();
    comp->SetSubject(L"Weekly");
    comp->SetStartDateString(L"20240101T090000");
    comp->SetStartDate(45292.375);
    comp->SetEndDate(45292.5);
    comp->SetDuration(99);
    comp->SetStartDateTimeZone(zone);
    comp->SetBusyStatus(L"O");
    comp->SetImportance(L"1");
    comp->SetAlarm(1, 10, L"desc", L"X-N", L"V");
    comp->SetAlarm(1, L"20240101T085000Z", L"desc", L"X-N", L"V");
    Attendee *organizer = Attendee::createAttendee();
    organizer->SetEmail(L"org@example.com");
    comp->addOrganizerPart(organizer);
    Attendee *guest = Attendee::createAttendee();
    guest->SetEmail(L"guest@example.com");
    guest->SetRole(L"OPT");
    guest->SetPartStatus(L"AC");
    comp->addAttendeePart(guest);
    wchar_t *excluded = nullptr;
    Util::CopyString(excluded, L"20240108T090000");
    comp->addExcludeNodeRecurId(excluded);
    comp->SetMyPartStatus(L"TE");
    source->addCompPart(comp);

    Inv *copy = source->Clone();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(5, copy->GetId());
    EXPECT_EQ(2, copy->GetSeqId());
    EXPECT_FALSE(copy->IsReply());
    EXPECT_STREQ(L"20240101T090000", copy->GetRecurId());
    EXPECT_NE(source->GetRecurId(), copy->GetRecurId());
    EXPECT_STREQ("MIME", copy->GetMimeBuffer());
    EXPECT_EQ(stream, copy->GetMimeStream());
    ASSERT_EQ(1, copy->NumTimeZones());
    EXPECT_STREQ(L"Europe/Paris", copy->TimeZoneAt(0).GetId());
    EXPECT_EQ(0, copy->TimeZoneAt(0).GetStandardOffset());  // ids only

    ASSERT_EQ(1, copy->NumComps());
    const Comp &occurrence = copy->CompAt(0);
    EXPECT_STREQ(L"Weekly", occurrence.GetSubject());
    EXPECT_EQ(99, occurrence.GetDuration());
    EXPECT_EQ(zone, occurrence.GetStartDateTimeZone());  // still the source's zone
    EXPECT_EQ(Comp::BusyStatus::OutOfOffice, occurrence.GetBusyStatus().GetBusyStatusValue());
    EXPECT_EQ(Comp::Importance::High, occurrence.GetImportance().GetImportanceValue());
    EXPECT_TRUE(occurrence.GetIsRecurring());
    EXPECT_FALSE(occurrence.HasOrganizer());
    EXPECT_STREQ(L"", occurrence.GetAlarm().trigger);
    EXPECT_EQ(10, occurrence.GetAlarm().minutesBefore);
    EXPECT_STREQ(L"X-N", occurrence.GetAlarm().xPropName);
    ASSERT_EQ(1, occurrence.GetNumAttendees());
    EXPECT_STREQ(L"guest@example.com", occurrence.GetAttendeeAt(0).GetEmail());
    EXPECT_EQ(Attendee::Role::Optional, occurrence.GetAttendeeAt(0).GetRole().GetRoleValue());
    EXPECT_EQ(Attendee::PartStat::Accepted, occurrence.GetAttendeeAt(0).GetPartStatus().GetPartStatusValue());
    ASSERT_EQ(1, occurrence.GetNumExcludeNodeRecurIds());
    EXPECT_STREQ(L"20240108T090000", occurrence.GetExcludeNodeRecurIdAt(0));
    EXPECT_EQ(Attendee::PartStat::Tentative, occurrence.GetMyPartStat().GetPartStatusValue());

    copy->destroy();
    source->destroy();
    EXPECT_EQ(0u, stream->Release());

    Inv *empty = Inv::createInv();
    Inv *emptyCopy = empty->Clone();
    ASSERT_NE(nullptr, emptyCopy);
    EXPECT_EQ(0, emptyCopy->NumComps());
    emptyCopy->destroy();
    empty->destroy();
}

}  // namespace
}  // namespace Korvex::Test
