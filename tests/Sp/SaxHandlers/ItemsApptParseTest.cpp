// Calendar items read from GetAppointmentResponse documents given as text: the item and its
// invites, the component's attributes and children, zones, durations, recurrence rules, reminders,
// attendees, task properties and replies, and the numbers and dates that do not read.
#include <gtest/gtest.h>

#include <tuple>

#include <objbase.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "ApptParseKit.h"
#include "LogCapture.h"
#include "Mapi/Attendee.h"
#include "Mapi/TimeZone.h"
#include "Base/TimeUtil.h"

namespace Korvex::Test::ApptParse {
namespace {

using Mail::Appointment;
using Mail::Comp;
using Mail::Inv;

// Each test builds calendar XML as a string, runs it through the parser and compares the resulting
// items, invites and components with literal values. Parse wraps the items in an answer document,
// loads it into a DOM, hands it to a fresh handler and returns the item that handler ended on;
// ParseComp builds on it for tests that need one component. Many tests are tables of rows, each
// traced by name or input so that a failure shows its row. The handler of the last parse stays in
// the fixture, so log lines, notes and current invite can be checked after the call, and a pointer
// from an earlier parse must not be used once Parse runs again.
class ApptParse : public ::testing::Test {
protected:
    // The DOM documents are COM objects, so COM must be up before the first Parse. The outcome is
    // kept because a successful call, S_FALSE included, needs a matching CoUninitialize, while a
    // failed one such as RPC_E_CHANGED_MODE must not have one.
    void SetUp() override { m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    void TearDown() override
    {
        // The fixture's members are destroyed after TearDown has returned. Without this reset the
        // handler would outlive CoUninitialize, and whatever COM objects it still held would be
        // released too late.
        m_handler.reset();
        if (m_com) {
            CoUninitialize();
        }
    }
    // Parses the items (XML inside the answer element); the current appointment.
    Appointment *Parse(const std::wstring &items, bool task = false)
    {
        // A new handler for each call keeps exceptions, notes and current items of one parse out
        // of the next. The assignment destroys the previous holder, which is why tests that parse
        // twice fetch their pointers again.
        m_handler = std::make_unique<HandlerHolder>(new ParseHandler());
        Util::ScopedInterface<IXMLDOMDocument2> document;
        // EXPECT is used here because a fatal ASSERT returns without a value and does not compile
        // in a function that returns a pointer. The null check below therefore does the stopping,
        // and callers turn the null into a fatal failure.
        EXPECT_TRUE(LoadDocument(Answer(items, task), document));
        if (!document) {
            return nullptr;
        }
        // The count may be above one, since some tests put several items into one answer.
        // CurrentAppointment then gives the last of them.
        EXPECT_GE(ParseItems(m_handler->handler, document.Get(), task), 1);
        return (*m_handler)->CurrentAppointment();
    }
    // An appointment with one invite and one component of the attributes and children.
    Comp *ParseComp(const std::wstring &compAttrs, const std::wstring &children = L"",
                    const std::wstring &apptAttrs = L"", bool task = false)
    {
        // The element name and the task flag have to agree: the same flag is passed on to Parse,
        // which uses it both for the answer element and for the parser.
        const wchar_t *element = task ? L"task" : L"appt";
        // With no attributes and a child of <dur d="400"/> this builds <appt id="300" ><inv
        // id="301"><comp noBlob="1" ><dur d="400"/></comp></inv></appt>. Since noBlob is already
        // written, a row that gave it again would make the XML malformed.
        Appointment *appt = Parse(std::wstring(L"<") + element + L" id=\"300\" " + apptAttrs + L"><inv id=\"301\">" +
                                      L"<comp noBlob=\"1\" " + compAttrs + L">" + children + L"</comp></inv></" + element +
                                      L">",
                                  task);
        // The order matters: the default invite is touched after it is known to exist. A component
        // with ex="1" would be filed as an exception, so this helper would return null for it.
        if (!appt || !appt->HasDefaultInv() || appt->GetDefaultInv().NumComps() == 0) {
            return nullptr;
        }
        return &appt->GetDefaultInv().CompAt(0);
    }
    ParseHandler *Handler() { return m_handler->handler; }

    // Lines gather here over the whole test, across several Parse calls. A test that wants an
    // exact count per row has to call Clear first; the others count over everything they parsed.
    LogCapture m_log;
    std::unique_ptr<HandlerHolder> m_handler;
    bool m_com = false;
};

// Turning null into a visible text keeps a missing value apart from an empty one: an absent loc
// gives "<null>", loc="" gives "". It also makes EXPECT_EQ compare characters where two raw
// pointers would be compared by address.
std::wstring Text(const wchar_t *text) { return text ? text : L"<null>"; }

// A FILETIME counts steps of 100 nanoseconds from 1601, split over two 32-bit halves. As one
// integer it can be compared for order as well as equality.
unsigned long long Ticks(const FILETIME &time) { return Util::FileTimeToInt64(time); }
// Takes whole seconds, so expected values are written without the milliseconds that the XML
// carries. For example 1700000000 seconds are 133444736000000000 ticks, after adding the
// 11644473600 seconds between 1601 and 1970.
unsigned long long UnixTicks(long long seconds) { return Util::UnixTimeToFileTime(seconds); }

// One item with nearly every basic part filled in, as the plain case against which the narrower
// tests below vary one thing at a time.
TEST_F(ApptParse, TheItemGetsItsIdsTimesTagsAndOneDefaultInviteWithItsComponent)
{
    Appointment *appt = Parse(
        L"<appt uid=\"uid-1@korvex\" l=\"10\" id=\"257\" md=\"1700000000\" d=\"1600000000999\" t=\"4,9\" "
        L"tn=\"Work,Private\" nextAlarm=\"1700000600000\">"
        L"<inv id=\"258\" seq=\"3\"><comp noBlob=\"1\" name=\"Planning\" loc=\"Room 1\" isOrg=\"1\">"
        L"<s d=\"20240105T100000\"/><e d=\"20240105T110000\"/>"
        L"<or d=\"Ann\" url=\"ann@korvex.test\"/><at d=\"Bob\" url=\"bob@korvex.test\" ptst=\"TE\" role=\"OPT\"/>"
        L"</comp></inv></appt>");
    ASSERT_NE(nullptr, appt);
    EXPECT_EQ(L"uid-1@korvex", Text(appt->GetUid()));
    EXPECT_EQ(257, appt->GetId());
    EXPECT_EQ(10, appt->GetParentFolderId());
    EXPECT_FALSE(appt->GetIsOrphan());
    EXPECT_EQ(UnixTicks(1700000000), Ticks(appt->GetModified())) << "md wins over d";
    // The units differ by attribute: md is in seconds, while nextAlarm and d are in milliseconds.
    // Here 1700000600000 becomes 1700000600 seconds, ten minutes after the modified time.
    EXPECT_EQ(UnixTicks(1700000600), Ticks(appt->GetNextAlarm()));
    EXPECT_EQ((std::vector<long>{4, 9}), appt->TagIds());
    EXPECT_EQ((std::vector<std::wstring>{L"Work", L"Private"}), appt->TagNames());
    ASSERT_TRUE(appt->HasDefaultInv());
    // The default invite is held apart from the exceptions, so an ordinary item with a single
    // invite has a count of zero here.
    EXPECT_EQ(0, appt->NumExceptions());
    const Inv &inv = appt->GetDefaultInv();
    EXPECT_EQ(258, inv.GetId());
    EXPECT_EQ(3, inv.GetSeqId());
    EXPECT_EQ(nullptr, inv.GetRecurId());
    ASSERT_EQ(1, inv.NumComps());
    const Comp &comp = inv.CompAt(0);
    EXPECT_EQ(L"Planning", Text(comp.GetSubject()));
    EXPECT_EQ(L"Room 1", Text(comp.GetLocation()));
    EXPECT_TRUE(comp.GetIsOrganizer());
    EXPECT_FALSE(comp.GetIsException());
    EXPECT_EQ(L"20240105T100000", Text(comp.GetStartDateString()));
    EXPECT_EQ(L"20240105T110000", Text(comp.GetEndDateString()));
    ASSERT_TRUE(comp.HasOrganizer());
    EXPECT_EQ(L"ann@korvex.test", Text(comp.GetOrganizer().GetEmail()));
    // The organizer element gives neither ptst nor role nor cutype. Accepted, Chair and Individual
    // are filled in by the parser, and the attendee test further down shows that the first two
    // hold even against attributes that say otherwise.
    EXPECT_EQ(Mail::Attendee::PartStat::Accepted, comp.GetOrganizer().GetPartStatus().GetPartStatusValue());
    EXPECT_EQ(Mail::Attendee::Role::Chair, comp.GetOrganizer().GetRole().GetRoleValue());
    EXPECT_EQ(Mail::Attendee::UserType::Individual, comp.GetOrganizer().GetUserType().GetUserTypeValue());
    ASSERT_EQ(1, comp.GetNumAttendees());
    EXPECT_EQ(L"Bob", Text(comp.GetAttendeeAt(0).GetDisplayName()));
    EXPECT_EQ(Mail::Attendee::PartStat::Tentative, comp.GetAttendeeAt(0).GetPartStatus().GetPartStatusValue());
    EXPECT_EQ(Mail::Attendee::Role::Optional, comp.GetAttendeeAt(0).GetRole().GetRoleValue());
}


// Covers the order of sources for the modified time. The last row shows that an unreadable md does
// not stop the search: "soon" is skipped and d decides.
TEST_F(ApptParse, TheModifiedTimeIsMdElseTheMillisecondsOfDTruncatedElseNow)
{
    struct Case {
        const wchar_t *attrs;
        long long seconds;  // -1: now
    } cases[] = {
        {L"md=\"1700000000\"", 1700000000},
        {L"d=\"1600000000999\"", 1600000000},
        {L"", -1},
        {L"md=\"soon\" d=\"1600000000999\"", 1600000000},  // an md that does not read counts as missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::wstring(c.attrs));
        unsigned long long before = 0;
        FILETIME now{};
        // The clock is read before parsing, so a modified time taken from the clock during the
        // parse cannot lie earlier than this value.
        GetSystemTimeAsFileTime(&now);
        before = Ticks(now);
        Appointment *appt = Parse(std::wstring(L"<appt id=\"1\" ") + c.attrs + L"/>");
        ASSERT_NE(nullptr, appt);
        if (c.seconds >= 0) {
            // For d="1600000000999" the expected value is 1600000000 seconds: the 999 milliseconds
            // are dropped, not rounded up to the next second.
            EXPECT_EQ(UnixTicks(c.seconds), Ticks(appt->GetModified()));
        } else {
            // Equality cannot be asked for, since time passes between the reading above and the
            // parse. A lower bound is enough to tell the current time from zero or from a stale
            // value.
            EXPECT_GE(Ticks(appt->GetModified()), before);
        }
    }
}

// Both invites carry a recurId but no ex="1", so the orphan attribute alone decides where they go.
// The texts "true" and "01" must not count as set.
TEST_F(ApptParse, OnlyOrphanOfExactlyOneMakesAnOrphanWhoseInvitesAreAllExceptions)
{
    struct Case {
        const wchar_t *value;
        bool orphan;
    } cases[] = {{L"1", true}, {L"true", false}, {L"01", false}, {L"0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Appointment *appt = Parse(std::wstring(L"<appt id=\"5\" orphan=\"") + c.value +
                                  L"\"><inv id=\"6\" recurId=\"20240105T100000\"><comp noBlob=\"1\"><s d=\"20240105T100000\"/>"
                                  L"</comp></inv><inv id=\"7\" recurId=\"20240112T100000\"><comp noBlob=\"1\"/></inv></appt>");
        ASSERT_NE(nullptr, appt);
        // The getter gives a BOOL, in which any nonzero value is true. Comparing with FALSE first
        // makes it a proper bool that can be checked against the row.
        EXPECT_EQ(c.orphan, appt->GetIsOrphan() != FALSE);
        if (c.orphan) {
            // An orphan has exceptions without a series, so code that reaches for the default
            // invite has to ask HasDefaultInv first.
            EXPECT_FALSE(appt->HasDefaultInv());
            ASSERT_EQ(2, appt->NumExceptions());
            EXPECT_TRUE(appt->ExceptionAt(0).CompAt(0).GetIsException());
            EXPECT_TRUE(appt->ExceptionAt(1).CompAt(0).GetIsOrphan());
            EXPECT_EQ(L"20240112T100000", Text(appt->ExceptionAt(1).GetRecurId()));
        } else {
            // Without the orphan mark a recurId does not make an exception. Invite 6 is placed as
            // the default and then replaced by invite 7, which leaves a single invite and no
            // exceptions.
            ASSERT_TRUE(appt->HasDefaultInv());
            EXPECT_EQ(7, appt->GetDefaultInv().GetId()) << "the last series invite is the default";
            EXPECT_EQ(0, appt->NumExceptions());
        }
    }
}

// Here ex="1" on the component, and not the recurId on the invite, moves invites 22 and 23 among
// the exceptions. The three invites have deliberately unordered sequences and update times.
TEST_F(ApptParse, AnExceptionComponentPlacesItsInviteAmongTheExceptionsAndTheRevisionSpansAll)
{
    Appointment *appt = Parse(
        L"<appt id=\"20\"><inv id=\"21\" seq=\"2\"><comp noBlob=\"1\" d=\"1700000000000\"><s d=\"20240101T090000\"/></comp></inv>"
        L"<inv id=\"22\" seq=\"5\" recurId=\"20240108T090000\"><comp noBlob=\"1\" ex=\"1\" d=\"1690000000000\"/></inv>"
        L"<inv id=\"23\" seq=\"4\" recurId=\"20240115T090000\"><comp noBlob=\"1\" ex=\"1\" d=\"1710000000999\"/></inv></appt>");
    ASSERT_NE(nullptr, appt);
    ASSERT_TRUE(appt->HasDefaultInv());
    EXPECT_EQ(21, appt->GetDefaultInv().GetId());
    ASSERT_EQ(2, appt->NumExceptions());
    EXPECT_EQ(22, appt->ExceptionAt(0).GetId());
    EXPECT_TRUE(appt->ExceptionAt(1).CompAt(0).GetIsException());
    // The component's d is in milliseconds and is cut to seconds, so 1710000000999 reads as
    // 1710000000.
    EXPECT_EQ(1710000000ULL, appt->ExceptionAt(1).CompAt(0).GetUpdateTimeUnix());
    long sequence = 0;
    FILETIME updated{};
    EXPECT_EQ(S_OK, Handler()->GetMaxServerRevision(sequence, updated));
    // The two maxima are taken separately and may come from different invites: sequence 5 is from
    // invite 22, while the newest time is from invite 23, whose sequence is 4.
    EXPECT_EQ(5, sequence);
    EXPECT_EQ(UnixTicks(1710000000), Ticks(updated));
}

// Three ways to have no default invite: no invite at all, an orphan whose only invite is an
// exception, and an invite that is not placed because it has no component, even though it has a
// sequence.
TEST_F(ApptParse, WithoutADefaultInviteOrItsComponentTheRevisionIsNotFound)
{
    struct Case {
        const wchar_t *items;
    } cases[] = {
        {L"<appt id=\"1\"/>"},
        {L"<appt id=\"1\" orphan=\"1\"><inv id=\"2\" recurId=\"20240105\"><comp noBlob=\"1\"/></inv></appt>"},
        {L"<appt id=\"1\"><inv id=\"2\" seq=\"4\"/></appt>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items);
        Parse(c.items);
        long sequence = -1;
        // Starts as a nonzero time so that the check below proves the call clears it on failure.
        // The sequence is not checked after a failure, so callers should not read a meaning into
        // it.
        FILETIME updated{1, 1};
        EXPECT_EQ(MAPI_E_NOT_FOUND, Handler()->GetMaxServerRevision(sequence, updated));
        EXPECT_EQ(0u, Ticks(updated));
    }
}

// Each row gives the attributes of one component and a function that checks what came of them. The
// first row has no attributes and so fixes the defaults.
TEST_F(ApptParse, TheComponentsAttributesFollowTheirTable)
{
    struct Case {
        const wchar_t *attrs;
        bool task;
        // The checks differ in kind from row to row, so they are functions and not expected
        // values. A failed EXPECT inside one reports under the row's trace.
        std::function<void(const Comp &)> check;
    } cases[] = {
        {L"", false, [](const Comp &c) {
             EXPECT_FALSE(c.GetIsOrganizer());
             EXPECT_FALSE(c.GetIsAllDay());
             // Opaque and the wish for answers are true when nothing is said, unlike the other
             // flags here, so their attributes are needed to switch them off.
             EXPECT_TRUE(c.GetOpaque());
             EXPECT_TRUE(c.GetNeedRSVP());
             EXPECT_EQ(nullptr, c.GetLocation());
             EXPECT_EQ(nullptr, c.GetSubject());
             EXPECT_FALSE(c.GetIsTask());
             EXPECT_FALSE(c.GetIsNeverSent());
             EXPECT_FALSE(c.GetIsDraft());
             EXPECT_EQ(0, c.GetItemSensitivity());
         }},
        {L"isOrg=\"1\" allDay=\"1\" transp=\"t\" rsvp=\"0\" neverSent=\"1\" draft=\"1\"", false, [](const Comp &c) {
             EXPECT_TRUE(c.GetIsOrganizer());
             EXPECT_TRUE(c.GetIsAllDay());
             // A lower-case "t" is enough to make the component transparent.
             EXPECT_FALSE(c.GetOpaque());
             EXPECT_FALSE(c.GetNeedRSVP());
             EXPECT_TRUE(c.GetIsNeverSent());
             EXPECT_TRUE(c.GetIsDraft());
             // This flag is not in the row's text: ParseComp writes noBlob="1" into each component
             // it builds.
             EXPECT_TRUE(c.GetIsNoBlob());
         }},
        {L"allDay=\"true\" transp=\"O\" rsvp=\"1\"", false, [](const Comp &c) {
             // The flag needs the text "1"; "true" leaves it off, as with the orphan attribute.
             EXPECT_FALSE(c.GetIsAllDay());
             EXPECT_TRUE(c.GetOpaque());
             EXPECT_TRUE(c.GetNeedRSVP());
         }},
        {L"status=\"TENT\" fb=\"F\" fba=\"O\" priority=\"1\" class=\"PRI\"", false, [](const Comp &c) {
             EXPECT_EQ(Comp::Status::Tentative, c.GetStatus().GetStatusValue());
             // Two attributes feed two separate states: fb sets the intended one and fba the
             // actual one. The row uses different codes, F and O, so a mix-up would fail.
             EXPECT_EQ(Comp::BusyStatus::Free, c.GetIntendedBusyStatus().GetBusyStatusValue());
             EXPECT_EQ(Comp::BusyStatus::OutOfOffice, c.GetBusyStatus().GetBusyStatusValue());
             EXPECT_EQ(Comp::Importance::High, c.GetImportance().GetImportanceValue());
             // PRI and CON both give 2, while PUB and a class the parser does not know give 0. The
             // unknown one is also expected to leave a warning, checked after the loop.
             EXPECT_EQ(2, c.GetItemSensitivity());
         }},
        {L"class=\"CON\"", false, [](const Comp &c) { EXPECT_EQ(2, c.GetItemSensitivity()); }},
        {L"class=\"PUB\"", false, [](const Comp &c) { EXPECT_EQ(0, c.GetItemSensitivity()); }},
        {L"class=\"SECRET\"", false, [](const Comp &c) { EXPECT_EQ(0, c.GetItemSensitivity()); }},
        {L"status=\"COMP\" percentComplete=\"40\" completed=\"20240301\" loc=\"\" name=\"\"", true, [](const Comp &c) {
             EXPECT_TRUE(c.GetIsTask());
             EXPECT_EQ(Comp::TaskStatus::Completed, c.GetTaskStatus().GetTaskStatusValue());
             EXPECT_EQ(40, c.GetPercentComplete());
             // The third field of a SYSTEMTIME is the day of the week, so this is 1 March 2024 and
             // not day 0. SystemTimeToVariantTime makes it the OLE date 45352 and does not need
             // the weekday.
             SYSTEMTIME day{2024, 3, 0, 1};
             double expected = 0;
             SystemTimeToVariantTime(&day, &expected);
             EXPECT_DOUBLE_EQ(expected, c.GetCompletedDate());
             // An attribute that is present but empty gives an empty string, whereas the first row
             // expects null for one that is absent.
             EXPECT_EQ(L"", Text(c.GetLocation()));
         }},
        {L"completed=\"someday\"", true, [](const Comp &c) { EXPECT_DOUBLE_EQ(949998.0, c.GetCompletedDate()); }},
        {L"percentComplete=\"12x\"", true, [](const Comp &c) { EXPECT_EQ(0, c.GetPercentComplete()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attrs);
        const Comp *comp = ParseComp(c.attrs, L"", L"", c.task);
        ASSERT_NE(nullptr, comp);
        c.check(*comp);
    }
    // Stands after the loop because the log gathers over all rows. It asks for at least one line,
    // not an exact number.
    EXPECT_GE(m_log.Count(Util::LogBits::Warning, L"SECRET"), 1u);
}

// The first zone has both rules by week and weekday, the second a standard rule by day of the
// month and no daylight part, and the third no id. The two dates name one known and one unknown
// zone.
TEST_F(ApptParse, ZonesGetTheirOffsetsAndRulesAndDatesTheirZoneById)
{
    Appointment *appt = Parse(
        L"<appt id=\"40\"><inv id=\"41\">"
        L"<tz id=\"America/New_York\" stdoff=\"-300\" dayoff=\"-240\">"
        L"<standard week=\"1\" wkday=\"1\" dow=\"0\" mon=\"11\" hour=\"2\" min=\"0\" sec=\"0\"/>"
        L"<daylight week=\"-1\" dow=\"0\" mon=\"3\" hour=\"2\" min=\"30\" sec=\"0\"/></tz>"
        L"<tz id=\"Fixed\" stdoff=\"60\"><standard mday=\"15\" mon=\"4\" hour=\"3\"/></tz>"
        L"<tz stdoff=\"0\"/>"
        L"<comp noBlob=\"1\"><s d=\"20240105T100000\" tz=\"America/New_York\"/><e d=\"20240105T110000\" tz=\"Nowhere\"/>"
        L"</comp></inv></appt>");
    ASSERT_NE(nullptr, appt);
    const Inv &inv = appt->GetDefaultInv();
    ASSERT_EQ(2, inv.NumTimeZones()) << "a zone without id is passed over";
    const Mail::TimeZone &york = inv.TimeZoneAt(0);
    EXPECT_EQ(-300, york.GetStandardOffset());
    EXPECT_EQ(-240, york.GetDaylightOffset());
    // One record is reused for several rules. The month is checked again after each call, and its
    // values 11, 3 and 4 differ, so a call that failed to write it would show.
    SYSTEMTIME rule{};
    york.GetStandardStart(rule);
    EXPECT_EQ(11, rule.wMonth);
    // In a zone rule of this kind wDay is not a day of the month but the occurrence of the weekday
    // within it, from 1 to 5, where 5 stands for the last. week="1" therefore gives 1.
    EXPECT_EQ(1, rule.wDay);
    EXPECT_EQ(2, rule.wHour);
    york.GetDaylightStart(rule);
    EXPECT_EQ(3, rule.wMonth);
    EXPECT_EQ(5, rule.wDay) << "week -1 is the last";
    EXPECT_EQ(30, rule.wMinute);
    const Mail::TimeZone &fixed = inv.TimeZoneAt(1);
    EXPECT_EQ(60, fixed.GetStandardOffset());
    // The second zone has no dayoff, and its offset reads as 0 and not as the standard 60. A
    // caller must not take it for a real daylight offset.
    EXPECT_EQ(0, fixed.GetDaylightOffset());
    fixed.GetStandardStart(rule);
    EXPECT_EQ(4, rule.wMonth);
    EXPECT_EQ(3, rule.wHour);
    const Comp &comp = inv.CompAt(0);
    // Compares addresses, not contents: the component points at the zone held by its own invite.
    // The invite must therefore keep its zones in place for as long as the component is used.
    EXPECT_EQ(&york, comp.GetStartDateTimeZone());
    EXPECT_EQ(nullptr, comp.GetEndDateTimeZone()) << "a zone the invite does not define leaves the date's zone";
    EXPECT_EQ(L"20240105T110000", Text(comp.GetEndDateString()));
    EXPECT_EQ(1u, m_log.Count(Util::LogBits::Warning, L"Nowhere"));
}

// Worked rows: 2 days and 3 hours are 2880 + 180 = 3060 minutes, and 1 hour, 30 minutes and 120
// seconds are 60 + 30 + 2 = 92. Odd seconds are cut off, so 59 of them give 0. An empty w counts
// as absent, so the hours beside it are still read.
TEST_F(ApptParse, DurationsAreWeeksAloneOrTheSumOfTheirFieldsInMinutes)
{
    struct Case {
        const wchar_t *attrs;
        // Tells a duration that reads as zero from one that does not read: both give 0 minutes, so
        // the number alone cannot separate them.
        bool valid;
        int minutes;
    } cases[] = {
        {L"d=\"2\" h=\"3\"", true, 3060},
        {L"h=\"1\" m=\"30\" s=\"120\"", true, 92},
        {L"w=\"2\" d=\"1\"", true, 20160},
        {L"w=\"1\" d=\"999\"", true, 10080},  // the other fields are not read beside weeks
        {L"neg=\"1\" h=\"1\" m=\"30\"", true, -90},
        {L"s=\"59\"", true, 0},
        {L"w=\"\" h=\"2\"", true, 120},
        {L"", true, 0},
        {L"d=\"366\" h=\"8784\"", true, 366 * 1440 + 8784 * 60},
        // Fields above a year, or no numbers, leave the duration out.
        {L"d=\"367\"", false, 0},
        {L"w=\"53\"", false, 0},
        {L"s=\"99999999999999999999\"", false, 0},
        {L"h=\"-1\"", false, 0},
        {L"m=\"ten\"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attrs);
        // Selecting by local name finds the element whatever namespace the fragment puts it in.
        Fragment dur(std::wstring(L"<dur ") + c.attrs + L"/>", L"//*[local-name()='dur']");
        // Starts as the opposite of what is expected, so the row passes only if the parser writes
        // the flag in both the good and the bad case.
        bool valid = !c.valid;
        EXPECT_EQ(c.minutes, Sync::SaxHandlers::SyncSAXHandler::ParseDurationNode(dur.Node(), &valid));
        EXPECT_EQ(c.valid, valid);
    }
    // The component keeps its unknown duration when the element does not read.
    EXPECT_EQ(3060, ParseComp(L"", L"<dur d=\"2\" h=\"3\"/>")->GetDuration());
    // At 400 days the field is over the limit of 366, so the component is left with -1. That
    // differs from the 0 minutes that an element without fields gives.
    EXPECT_EQ(-1, ParseComp(L"", L"<dur d=\"400\"/>")->GetDuration());
}


// The local OLE date of a date text, as the rule's end is stored.
double LocalDate(const wchar_t *text)
{
    double date = 0.0;
    // The expected end comes from this converter, so the table below checks that the rule carries
    // the same number. The calendar day itself is checked separately against the rule's until
    // time.
    EXPECT_EQ(1, Sync::SaxHandlers::SyncSAXHandler::ConvertUntilToDouble(text, date));
    return date;
}

// Each row is one rule element. Those near the end hold values that do not read: a bad part is
// left at 0 or passed over, while the rest of the rule still counts.
TEST_F(ApptParse, RecurrenceRulesMapFrequencyAndPartsToTheRuleRecord)
{
    using T = Mail::RecurrenceType;
    const double until = LocalDate(L"20241231T235900");
    struct Case {
        const wchar_t *name;
        const wchar_t *rule;
        T::Value type;
        // Their meaning depends on the type. Daily has the interval; weekly the interval and day
        // mask; monthly the interval and then either the day, or the position and mask; yearly
        // either day and month, or position, mask and month. The mask adds SU 1, MO 2, TU 4, WE 8,
        // TH 16, FR 32 and SA 64, so TU and TH give 20. Position 5 is the last, and negative
        // positions in the rows map to it.
        int a, b, c;
        // Says how to read the end below: TRUE means an OLE date, FALSE a number of occurrences,
        // or no end when that is 0.
        BOOL untilFlag;
        // Holds either the count or the date. With count 10 and an until both given, the row
        // expects 10.0 and FALSE. A count of -3 is passed over, so the until is used if there is
        // one.
        double end;
    } cases[] = {
        {L"weekly TU TH every 2", L"<rule freq=\"WEE\"><interval ival=\"2\"/><byday><wkday day=\"TU\"/><wkday day=\"TH\"/></byday>"
                                  L"</rule>", T::Weekly, 2, 20, 0, FALSE, 0.0},
        {L"monthly on the 31st", L"<rule freq=\"MON\"><interval ival=\"1\"/><bymonthday modaylist=\"31\"/></rule>",
         T::MonthlyByDay, 1, 31, 0, FALSE, 0.0},
        {L"yearly second Monday of May", L"<rule freq=\"YEA\"><byday><wkday ordwk=\"2\" day=\"MO\"/></byday>"
                                         L"<bymonth molist=\"5\"/></rule>", T::YearlyByWeekday, 2, 2, 5, FALSE, 0.0},
        {L"daily every 3", L"<rule freq=\"DAI\"><interval ival=\"3\"/></rule>", T::Daily, 3, 0, 0, FALSE, 0.0},
        {L"count wins over until", L"<rule freq=\"DAI\"><count num=\"10\"/><until d=\"20241231T235900\"/></rule>", T::Daily, 0, 0,
         0, FALSE, 10.0},
        {L"until alone", L"<rule freq=\"DAI\"><until d=\"20241231T235900\"/></rule>", T::Daily, 0, 0, 0, TRUE, until},
        {L"daily on MO WE FR", L"<rule freq=\"dai\"><byday><wkday day=\"MO\"/><wkday day=\"WE\"/><wkday day=\"FR\"/></byday></rule>",
         T::Weekly, 0, 42, 0, FALSE, 0.0},
        {L"daily every 2 drops its days", L"<rule freq=\"DAI\"><interval ival=\"2\"/><byday><wkday day=\"MO\"/></byday></rule>",
         T::Daily, 2, 0, 0, FALSE, 0.0},
        {L"monthly last Thursday", L"<rule freq=\"MON\"><interval ival=\"1\"/><bysetpos poslist=\"-1\"/>"
                                   L"<byday><wkday day=\"TH\"/></byday></rule>", T::MonthlyByWeekday, 1, 5, 16, FALSE, 0.0},
        {L"monthly second Tuesday", L"<rule freq=\"MON\"><byday><wkday ordwk=\"-3\" day=\"TU\"/><wkday day=\"FR\"/></byday></rule>",
         T::MonthlyByWeekday, 0, 5, 4, FALSE, 0.0},
        {L"yearly on March 15", L"<rule freq=\"YEA\"><bymonth molist=\"3\"/><bymonthday modaylist=\"15,16\"/></rule>",
         T::YearlyByDay, 15, 3, 0, FALSE, 0.0},
        {L"yearly by position", L"<rule freq=\"YEA\"><bysetpos poslist=\"3\"/><byday><wkday day=\"SA\"/><wkday day=\"SU\"/></byday>"
                                L"<bymonth molist=\"9\"/></rule>", T::YearlyByWeekday, 3, 65, 9, FALSE, 0.0},
        {L"unknown frequency", L"<rule freq=\"HOU\"><interval ival=\"4\"/></rule>", T::Daily, 0, 0, 0, FALSE, 0.0},
        {L"unknown day codes", L"<rule freq=\"WEE\"><byday><wkday day=\"XX\"/><wkday day=\"FR\"/><wkday day=\"\"/></byday></rule>",
         T::Weekly, 0, 32, 0, FALSE, 0.0},
        {L"poslist that is no number", L"<rule freq=\"MON\"><bysetpos poslist=\"x\"/><bymonthday modaylist=\"7\"/></rule>",
         T::MonthlyByDay, 0, 7, 0, FALSE, 0.0},
        {L"until of a year only", L"<rule freq=\"WEE\"><until d=\"2024\"/></rule>", T::Weekly, 0, 0, 0, FALSE, 0.0},
        {L"negative count falls to the until", L"<rule freq=\"WEE\"><count num=\"-3\"/><until d=\"20241231T235900\"/></rule>",
         T::Weekly, 0, 0, 0, TRUE, until},
        {L"negative count alone", L"<rule freq=\"WEE\"><count num=\"-3\"/></rule>", T::Weekly, 0, 0, 0, FALSE, 0.0},
        {L"interval beyond a number", L"<rule freq=\"DAI\"><interval ival=\"99999999999\"/></rule>", T::Daily, 0, 0, 0, FALSE, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rule goes through a whole item and not straight to a rule parser, so the row also
        // covers the recur and add elements around it.
        const Comp *comp = ParseComp(L"", std::wstring(L"<recur><add>") + c.rule + L"</add></recur>");
        ASSERT_NE(nullptr, comp);
        ExpectRule(*comp, {c.type, c.a, c.b, c.c, c.untilFlag, c.end});
        if (c.untilFlag) {
            SYSTEMTIME last{};
            // The same end is kept a second time as a FILETIME. It is looked at only for rows that
            // end on a date.
            FileTimeToSystemTime(&comp->GetRecurrence().until, &last);
            EXPECT_EQ(2024, last.wYear);
            EXPECT_EQ(12, last.wMonth);
            EXPECT_EQ(31, last.wDay);
        }
    }
}

// Two rules in one add element do not combine: the weekly one replaces the daily one. A rule
// without freq is not guessed at, though it has an interval, and the component stays not
// recurring.
TEST_F(ApptParse, TheLastRuleCountsAndARuleWithoutFrequencySetsNone)
{
    const Comp *comp = ParseComp(L"", L"<recur><add><rule freq=\"DAI\"/><rule freq=\"WEE\"><interval ival=\"3\"/></rule></add>"
                                      L"</recur>");
    ASSERT_NE(nullptr, comp);
    EXPECT_EQ(Mail::RecurrenceType::Weekly, comp->GetRecurrence().type.GetRecurrenceTypeValue());
    EXPECT_EQ(3, comp->GetRecurrence().first);
    // This parse replaces the handler behind the first component, so the pointer is set again and
    // the earlier checks had to come first.
    comp = ParseComp(L"", L"<recur><add><rule><interval ival=\"3\"/></rule></add></recur>");
    ASSERT_NE(nullptr, comp);
    EXPECT_FALSE(comp->GetIsRecurring());
    EXPECT_EQ(1u, m_log.Count(Util::LogBits::Error, L"no frequency value"));
}

// What the rule record holds beyond its type and fields: the week start, a yearly interval, a day
// on the last day of the months that lack it, and an end in UTC.
TEST_F(ApptParse, RulesKeepTheirWeekStartYearlyIntervalMonthEndsAndUtcEnds)
{
    using T = Mail::RecurrenceType;
    struct Case {
        const wchar_t *name;
        const wchar_t *rule;
        T::Value type;
        // As in the table before, these are the first two fields of the record, whose meaning
        // depends on the type: for a yearly rule by day they are the day and the month.
        int a, b;
        // Sunday is 0 and Monday 1. Monday is also used when the element is missing or its day
        // code is unknown, so a 1 does not prove that the rule named a day.
        int weekStart;
        // A yearly rule has its day and month in the numbered fields, so its interval needs a
        // place of its own. The weekly row has an interval of 2 and still expects 0 here, and so
        // do yearly rows without one.
        int yearInterval;
        // Set where the day stands for the month's end: "-1" gives day 31, or 29 in February, with
        // the flag on. The list 28,29,30 with position -1 gives 30 and the flag, for the 30th or
        // the last day of a shorter month. The list 1,2 does not reach a month end, so the flag
        // stays off and the row expects a rule by weekday.
        BOOL toMonthEnd;
        // Comes from the Z at the end of the until text. Without it the end is taken as local
        // time.
        BOOL untilUtc;
    } cases[] = {
        {L"no week start: Monday", L"<rule freq=\"WEE\"><interval ival=\"2\"/></rule>", T::Weekly, 2, 0, 1, 0, FALSE, FALSE},
        {L"a week start of Sunday", L"<rule freq=\"WEE\"><wkst day=\"SU\"/></rule>", T::Weekly, 0, 0, 0, 0, FALSE, FALSE},
        {L"a week start that is no day", L"<rule freq=\"WEE\"><wkst day=\"XX\"/></rule>", T::Weekly, 0, 0, 1, 0, FALSE,
         FALSE},
        {L"every two years", L"<rule freq=\"YEA\"><interval ival=\"2\"/><bymonth molist=\"3\"/><bymonthday modaylist=\"15\"/></rule>",
         T::YearlyByDay, 15, 3, 1, 2, FALSE, FALSE},
        {L"the last day of the month", L"<rule freq=\"MON\"><bymonthday modaylist=\"-1\"/></rule>", T::MonthlyByDay, 0, 31,
         1, 0, TRUE, FALSE},
        {L"the 30th or the month's last day", L"<rule freq=\"MON\"><bymonthday modaylist=\"28,29,30\"/><bysetpos poslist=\"-1\"/>"
                                              L"</rule>", T::MonthlyByDay, 0, 30, 1, 0, TRUE, FALSE},
        {L"the last of days that are no month end", L"<rule freq=\"MON\"><bymonthday modaylist=\"1,2\"/><bysetpos poslist=\"-1\"/>"
                                                    L"</rule>", T::MonthlyByWeekday, 0, 5, 1, 0, FALSE, FALSE},
        {L"the last day of February", L"<rule freq=\"YEA\"><bymonth molist=\"2\"/><bymonthday modaylist=\"-1\"/></rule>",
         T::YearlyByDay, 29, 2, 1, 0, TRUE, FALSE},
        {L"29 February or the 28th", L"<rule freq=\"YEA\"><bymonth molist=\"2\"/><bymonthday modaylist=\"28,29\"/>"
                                     L"<bysetpos poslist=\"-1\"/></rule>", T::YearlyByDay, 29, 2, 1, 0, TRUE, FALSE},
        {L"an end in UTC", L"<rule freq=\"DAI\"><until d=\"20240103T200000Z\"/></rule>", T::Daily, 0, 0, 1, 0, FALSE, TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Comp *comp = ParseComp(L"", std::wstring(L"<recur><add>") + c.rule + L"</add></recur>");
        ASSERT_NE(nullptr, comp);
        const Mail::_Recurrence &r = comp->GetRecurrence();
        EXPECT_EQ(c.type, r.type.GetRecurrenceTypeValue());
        EXPECT_EQ(c.a, r.first);
        EXPECT_EQ(c.b, r.second);
        EXPECT_EQ(c.weekStart, r.weekStart);
        EXPECT_EQ(c.yearInterval, r.yearInterval);
        EXPECT_EQ(c.toMonthEnd, r.toMonthEnd);
        EXPECT_EQ(c.untilUtc, r.untilUtc);
    }
    // An end in UTC stays UTC; a date alone lasts to its last minute.
    for (const auto &[text, hour, minute] : {std::tuple{L"20240103T200000Z", 20, 0}, {L"20240103", 23, 59}}) {
        const Comp *comp = ParseComp(L"", std::wstring(L"<recur><add><rule freq=\"DAI\"><until d=\"") + text +
                                              L"\"/></rule></add></recur>");
        ASSERT_NE(nullptr, comp);
        SYSTEMTIME until{};
        // This conversion applies no time zone, so 20:00 in the text must come back as 20:00
        // whatever zone the test machine is in. For the date alone, 20240103, the expected time is
        // 23:59 of the same day, so an occurrence late on the 3rd still falls inside.
        FileTimeToSystemTime(&comp->GetRecurrence().until, &until);
        EXPECT_EQ(3, until.wDay) << text;
        EXPECT_EQ(hour, until.wHour) << text;
        EXPECT_EQ(minute, until.wMinute) << text;
    }
}

// Good dates are mixed with an empty one, words and a dashed date, to show that a bad entry is
// skipped without losing those after it.
TEST_F(ApptParse, ExcludedAndCancelledInstancesKeepTheirDatesWithTheZoneNamed)
{
    const Comp *comp = ParseComp(
        L"", L"<recur><add><rule freq=\"WEE\"/></add>"
             L"<exclude><dates tz=\"Europe/Berlin\"><dtval><dt d=\"20240110T090000\"/><dt d=\"\"/><dt d=\"20240117T090000\"/>"
             L"<dt d=\"next week\"/></dtval><dtval><dt d=\"20240124T090000\"/></dtval></dates>"
             L"<dates><dtval><dt d=\"20240131\"/></dtval></dates></exclude>"
             L"<cancel recurId=\"20240207T090000\"/><cancel/><cancel recurId=\"2024-02-14\"/></recur>");
    ASSERT_NE(nullptr, comp);
    ASSERT_EQ(3, comp->GetNumExcludeNodeRecurIds());
    // The zone is put in front of the date in the form TZID=zone:date. Code that compares these
    // texts with plain dates has to step over the part up to the colon.
    EXPECT_EQ(L"TZID=Europe/Berlin:20240110T090000", Text(comp->GetExcludeNodeRecurIdAt(0)));
    EXPECT_EQ(L"TZID=Europe/Berlin:20240117T090000", Text(comp->GetExcludeNodeRecurIdAt(1)));
    EXPECT_EQ(L"20240131", Text(comp->GetExcludeNodeRecurIdAt(2))) << "a second dtval of the same dates is not read";
    // Of three cancel elements one is kept. The one without a recurId leaves an error line, and
    // "2024-02-14" is dropped since a date with dashes does not read.
    ASSERT_EQ(1, comp->GetNumCancelNodeRecurIds());
    EXPECT_EQ(L"20240207T090000", Text(comp->GetCancelNodeRecurIdAt(0)));
    EXPECT_EQ(1u, m_log.Count(Util::LogBits::Error, L"no recurId value"));
}

// A reminder can hold a lead before the start or an absolute time. A trigger after the start, or
// one tied to the end, has no place in the record and leaves the alarm unset.
TEST_F(ApptParse, RemindersComeFromRelativeOrAbsoluteTriggersWhileTheItemHasANextAlarm)
{
    // Most rows carry this so that the trigger alone decides. The row without it shows that an
    // appointment then gets no reminder from a good trigger, while a task gets its 60 minutes all
    // the same.
    const wchar_t *withAlarm = L"nextAlarm=\"1700000000000\"";
    struct Case {
        const wchar_t *name;
        const wchar_t *alarm;
        const wchar_t *apptAttrs;
        bool task;
        int set;
        // The lead is a positive number: neg="1" with m="15" is stored as 15. It stays 0 both at
        // the start itself and for unset alarms, so set has to be looked at first.
        int minutes;
        // Filled for an absolute trigger, with the text as it stood in the document. For a
        // relative one it is empty and the minutes count.
        const wchar_t *trigger;
    } cases[] = {
        {L"15 minutes before", L"<trigger><rel neg=\"1\" m=\"15\" related=\"start\"/></trigger>", withAlarm, false, 1, 15, L""},
        {L"at the start", L"<trigger><rel m=\"0\"/></trigger>", withAlarm, false, 1, 0, L""},
        {L"5 minutes after", L"<trigger><rel m=\"5\"/></trigger>", withAlarm, false, 0, 0, L""},
        {L"related to the end", L"<trigger><rel neg=\"1\" m=\"5\" related=\"END\"/></trigger>", withAlarm, false, 0, 0, L""},
        {L"a lead above a year", L"<trigger><rel neg=\"1\" d=\"400\"/></trigger>", withAlarm, false, 0, 0, L""},
        {L"absolute", L"<trigger><abs d=\"20240105T094500Z\"/></trigger>", withAlarm, false, 1, 0, L"20240105T094500Z"},
        {L"no trigger", L"<desc>ring</desc>", withAlarm, false, 0, 0, L""},
        {L"no next alarm", L"<trigger><rel neg=\"1\" m=\"15\"/></trigger>", L"", false, 0, 0, L""},
        {L"a task without next alarm", L"<trigger><rel neg=\"1\" h=\"1\"/></trigger>", L"", true, 1, 60, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The description and the extension property are the same in every row, so they can be
        // checked in one place wherever an alarm was set.
        const Comp *comp = ParseComp(L"", std::wstring(L"<alarm action=\"DISPLAY\">") + c.alarm +
                                              L"<desc>Reminder</desc><xprop name=\"X-A\" value=\"v\"/></alarm>",
                                     c.apptAttrs, c.task);
        ASSERT_NE(nullptr, comp);
        const Mail::_Alarm &alarm = comp->GetAlarm();
        // Checked in every row, together with the minutes and the trigger: an alarm that is not
        // set must not leave half a value behind, such as the 5 minutes of a trigger tied to the
        // end.
        EXPECT_EQ(c.set, alarm.set);
        EXPECT_EQ(c.minutes, alarm.minutesBefore);
        EXPECT_EQ(std::wstring(c.trigger), alarm.trigger);
        if (c.set) {
            EXPECT_EQ(L"Reminder", Text(alarm.description));
            EXPECT_EQ(L"X-A", Text(alarm.xPropName));
            EXPECT_EQ(L"v", Text(alarm.xPropValue));
        }
    }
}

TEST_F(ApptParse, AttendeesWithoutAddressAreDroppedWithANoteAndTheRestKeepTheirParts)
{
    // The address is 1990 + 12 = 2002 characters long and must come through whole, so a fixed
    // buffer or a cut on the way would fail the comparison below.
    const std::wstring longAddress = std::wstring(1990, L'a') + L"@korvex.test";
    Appointment *appt = Parse(
        L"<appt id=\"60\"><inv id=\"61\"><comp noBlob=\"1\" rsvp=\"0\">"
        L"<or d=\"Org\" url=\"org@korvex.test\" sentBy=\"assistant@korvex.test\" ptst=\"DE\" role=\"OPT\"/>"
        L"<at d=\"No Mail\" ptst=\"AC\"/><at ptst=\"AC\"/><at d=\"Empty\" url=\"\"/>"
        L"<AT d=\"Cara\" url=\"cara@korvex.test\" ptst=\"DE\" role=\"NON\" cutype=\"RES\" rsvp=\"1\"/>"
        L"<at url=\"" + longAddress + L"\"/></comp></inv></appt>");
    ASSERT_NE(nullptr, appt);
    const Comp &comp = appt->GetDefaultInv().CompAt(0);
    ASSERT_TRUE(comp.HasOrganizer());
    EXPECT_EQ(L"assistant@korvex.test", Text(comp.GetOrganizer().GetSentBy()));
    // The organizer element says DE and OPT, yet the organizer must read as accepted and as chair:
    // these attributes do not count for an organizer.
    EXPECT_EQ(Mail::Attendee::PartStat::Accepted, comp.GetOrganizer().GetPartStatus().GetPartStatusValue());
    EXPECT_EQ(Mail::Attendee::Role::Chair, comp.GetOrganizer().GetRole().GetRoleValue());
    // Five attendees are given, and three have a missing or empty url. Cara's element is written
    // AT in capitals and is still found.
    ASSERT_EQ(2, comp.GetNumAttendees());
    const Mail::Attendee &cara = comp.GetAttendeeAt(0);
    EXPECT_EQ(L"Cara", Text(cara.GetDisplayName()));
    EXPECT_EQ(Mail::Attendee::PartStat::Declined, cara.GetPartStatus().GetPartStatusValue());
    EXPECT_EQ(Mail::Attendee::Role::NonParticipant, cara.GetRole().GetRoleValue());
    EXPECT_EQ(Mail::Attendee::UserType::Resource, cara.GetUserType().GetUserTypeValue());
    EXPECT_EQ(L"1", Text(cara.GetRsvp()));
    // The component itself says rsvp="0", so this value can only have come from Cara's rsvp="1".
    EXPECT_TRUE(comp.GetNeedRSVP()) << "an attendee's rsvp of 1 asks for answers";
    EXPECT_EQ(longAddress, Text(comp.GetAttendeeAt(1).GetEmail()));
    // An attendee needs an address but not a name. Without a d attribute the name stays null and
    // is not filled with the address.
    EXPECT_EQ(nullptr, comp.GetAttendeeAt(1).GetDisplayName());
    const std::vector<std::wstring> &notes = Handler()->PreprocessingNotes();
    // One note for each dropped attendee, in document order. The texts name the attendee or say
    // that there is no display name.
    ASSERT_EQ(3u, notes.size());
    EXPECT_EQ(L" **INCOMPLETE ATTENDEE with display name [No Mail] and no email address will be removed from the "
              L"appointment** ",
              notes[0]);
    EXPECT_NE(std::wstring::npos, notes[1].find(L"[no display name]"));
    EXPECT_NE(std::wstring::npos, notes[2].find(L"[Empty]"));
}

// The names are matched without regard to case, as the lower-case actual-work property shows. An
// unknown property or element does not disturb the others.
TEST_F(ApptParse, TaskPropertiesComeFromTheirExtensionNames)
{
    const Comp *comp = ParseComp(L"", L"<xprop name=\"X-KORVEX-TASK-TOTAL-WORK\" value=\"120\"/>"
                                      L"<xprop name=\"x-korvex-task-actual-work\" value=\"45\"/>"
                                      L"<xprop name=\"X-KORVEX-TASK-COMPANIES\" value=\"Acme; Initech\"/>"
                                      L"<xprop name=\"X-KORVEX-TASK-MILEAGE\" value=\"12 km\"/>"
                                      L"<xprop name=\"X-KORVEX-TASK-BILLING\" value=\"Project 7\"/>"
                                      L"<xprop name=\"X-OTHER\" value=\"1\"/><xprop value=\"2\"/><xprop name=\"X-KORVEX-TASK-MILEAGE\"/>"
                                      L"<desc>Plain text</desc><descHtml>&lt;b&gt;Bold&lt;/b&gt;</descHtml><unknown a=\"1\"/>",
                                 L"", true);
    ASSERT_NE(nullptr, comp);
    EXPECT_EQ(120, comp->GetTotalWork());
    EXPECT_EQ(45, comp->GetActualWork());
    EXPECT_EQ(L"Acme; Initech", Text(comp->GetCompanies()));
    // Kept as text, unit included, unlike the two work values, which are numbers. A second mileage
    // property without a value follows in the document; it logs an error and leaves this text
    // alone.
    EXPECT_EQ(L"12 km", Text(comp->GetMileage()));
    EXPECT_EQ(L"Project 7", Text(comp->GetBillingInformation()));
    EXPECT_EQ(L"Plain text", Text(comp->GetDesc()));
    // The XML holds the markup as entities, and the DOM turns them back into characters before the
    // parser sees the text.
    EXPECT_EQ(L"<b>Bold</b>", Text(comp->GetDescHtml()));
    EXPECT_EQ(1u, m_log.Count(Util::LogBits::Error, L"no name value"));
    EXPECT_EQ(1u, m_log.Count(Util::LogBits::Error, L"no value value"));
}


// A weekly series of an hour on Fridays at 10:00 in New York, with Bob and Cara invited, one
// exception on 12 January, and the replies given.
std::wstring SeriesWithReplies(const std::wstring &replies, const std::wstring &seriesAttrs = L"")
{
    // The same people go into all three invites, so Bob is attendee 0 and Cara attendee 1 in each.
    // Both start as NE, so any other status seen later came from a reply.
    const std::wstring people = L"<or url=\"ann@korvex.test\"/><at d=\"Bob\" url=\"bob@korvex.test\" ptst=\"NE\"/>"
                                L"<at d=\"Cara\" url=\"cara@korvex.test\" ptst=\"NE\"/>";
    // The item has two exceptions before any reply is read. Invite 72 names its instance by
    // recurId, 12 January. Invite 73 has no recurId, so it can be found only by its start on 19
    // January, which carries the zone inside the date text.
    return L"<appt id=\"70\" uid=\"series-1\"><inv id=\"71\"><tz id=\"America/New_York\" stdoff=\"-300\" dayoff=\"-240\">"
           L"<standard week=\"1\" dow=\"0\" mon=\"11\" hour=\"2\"/><daylight week=\"2\" dow=\"0\" mon=\"3\" hour=\"2\"/></tz>"
           L"<comp noBlob=\"1\" name=\"Weekly\" " + seriesAttrs +
           L"><s d=\"20240105T100000\" tz=\"America/New_York\"/><e d=\"20240105T110000\" tz=\"America/New_York\"/>" + people +
           L"<recur><add><rule freq=\"WEE\"><byday><wkday day=\"FR\"/></byday></rule></add></recur></comp></inv>"
           L"<inv id=\"72\" recurId=\"20240112T100000\"><comp noBlob=\"1\" ex=\"1\" name=\"Moved\">"
           L"<s d=\"20240112T150000\" tz=\"America/New_York\"/><e d=\"20240112T160000\" tz=\"America/New_York\"/>" + people +
           L"</comp></inv><inv id=\"73\"><comp noBlob=\"1\" ex=\"1\" name=\"By start\"><s d=\"TZID=America/New_York:20240119T100000\"/>" +
           people + L"</comp></inv><replies>" + replies + L"</replies></appt>";
}

// Attendees count from 0 without the organizer. The invite must have a component and the index
// must exist, so tests check how many exceptions there are before asking.
Mail::Attendee::PartStat::Value StatusOf(const Inv &inv, int attendee)
{
    return inv.CompAt(0).GetAttendeeAt(attendee).GetPartStatus().GetPartStatusValue();
}

// Four replies go to three places: Bob's acceptance to the series, Cara's refusal to the 12th, and
// Bob's tentative answer to the 19th. The one from "Bob@" matches nobody.
TEST_F(ApptParse, RepliesSetTheAnswerOnTheSeriesOrOnTheMatchingException)
{
    using PS = Mail::Attendee::PartStat;
    Appointment *appt = Parse(SeriesWithReplies(
        L"<reply at=\"bob@korvex.test\" ptst=\"AC\"/>"
        L"<reply at=\"cara@korvex.test\" ptst=\"DE\" recurId=\"20240112T100000\"/>"
        L"<reply at=\"Bob@korvex.test\" ptst=\"DE\"/>"
        L"<reply at=\"bob@korvex.test\" ptst=\"TE\" recurId=\"20240119T100000\"/>"));
    ASSERT_NE(nullptr, appt);
    EXPECT_EQ(PS::Accepted, StatusOf(appt->GetDefaultInv(), 0)) << "addresses are compared with case";
    // Cara answered for a single instance, so her status on the series must stay as it was.
    EXPECT_EQ(PS::NeedsAction, StatusOf(appt->GetDefaultInv(), 1));
    // Both dated replies found an existing exception, so no third one was made.
    ASSERT_EQ(2, appt->NumExceptions());
    EXPECT_EQ(PS::Declined, StatusOf(appt->ExceptionAt(0), 1));
    EXPECT_EQ(PS::NeedsAction, StatusOf(appt->ExceptionAt(0), 0));
    EXPECT_EQ(PS::Tentative, StatusOf(appt->ExceptionAt(1), 0)) << "matched by its start after the zone";
}

// 26 January is a Friday of the series without an exception of its own. The reply makes a copy of
// the series invite for that day, with the answer set in the copy alone.
TEST_F(ApptParse, AReplyForAnInstanceWithoutExceptionMakesOneWithTheSeriesDuration)
{
    using PS = Mail::Attendee::PartStat;
    struct Case {
        const wchar_t *name;
        const wchar_t *reply;
        const wchar_t *seriesAttrs;
        const wchar_t *start;
        // The start plus the length of the series, one hour from 10:00 to 11:00. So 10:00 ends at
        // 11:00, 150000Z at 160000Z, and the all-day date 20240126 at 20240126T010000Z.
        const wchar_t *end;
        // An instance taken from ridZ is in UTC and must have no zone, or the zone would be
        // applied to a time that is already fixed. The all-day row has a ridZ as well but uses the
        // local recurId, and keeps the series zone.
        bool zoned;
    } cases[] = {
        {L"local instance in the named zone", L"recurId=\"20240126T100000\" tz=\"America/New_York\"", L"",
         L"20240126T100000", L"20240126T110000", true},
        {L"UTC instance", L"recurId=\"20240126T100000\" ridZ=\"20240126T150000Z\" tz=\"America/New_York\"", L"",
         L"20240126T150000Z", L"20240126T160000Z", false},
        {L"all-day series keeps the local id", L"recurId=\"20240126\" ridZ=\"20240126T050000Z\"", L"allDay=\"1\"",
         L"20240126", L"20240126T010000Z", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Appointment *appt = Parse(SeriesWithReplies(std::wstring(L"<reply at=\"cara@korvex.test\" ptst=\"AC\" ") + c.reply + L"/>",
                                                    c.seriesAttrs));
        ASSERT_NE(nullptr, appt);
        // The two exceptions from the document and the new one, which is added at the end. That is
        // why index 2 below is the one made by the reply.
        ASSERT_EQ(3, appt->NumExceptions());
        const Inv &made = appt->ExceptionAt(2);
        EXPECT_TRUE(made.IsReply());
        const Comp &comp = made.CompAt(0);
        EXPECT_EQ(c.start, Text(comp.GetStartDateString()));
        EXPECT_EQ(c.end, Text(comp.GetEndDateString()));
        EXPECT_TRUE(comp.GetIsException());
        // The copy comes from a recurring component, so its rule has to be taken off. Otherwise
        // the single instance would repeat as a series of its own.
        EXPECT_FALSE(comp.GetIsRecurring());
        EXPECT_EQ(L"Weekly", Text(comp.GetSubject()));
        EXPECT_EQ(c.zoned, comp.GetStartDateTimeZone() != nullptr);
        EXPECT_EQ(c.zoned, comp.GetEndDateTimeZone() != nullptr);
        EXPECT_EQ(PS::Accepted, StatusOf(made, 1));
        EXPECT_EQ(PS::NeedsAction, StatusOf(appt->GetDefaultInv(), 1)) << "the series keeps its answer";
    }
}

// Both items go into one document and so through one handler, unlike calls to Parse, which each
// make a new one. State gathered for the first item has to be dropped before the second.
TEST_F(ApptParse, TheNextItemOfTheSameHandlerMatchesRepliesOnlyAgainstItsOwnExceptions)
{
    const std::wstring second =
        L"<appt id=\"75\"><inv id=\"76\"><comp noBlob=\"1\"><s d=\"20240105T100000\"/><e d=\"20240105T110000\"/>"
        L"<at url=\"bob@korvex.test\"/></comp></inv><inv id=\"77\" recurId=\"20240119T100000\"><comp noBlob=\"1\" ex=\"1\">"
        L"<at url=\"bob@korvex.test\"/></comp></inv><inv id=\"78\" recurId=\"20240126T100000\"><comp noBlob=\"1\" ex=\"1\">"
        L"<at url=\"bob@korvex.test\"/></comp></inv><replies><reply at=\"bob@korvex.test\" ptst=\"DE\" "
        L"recurId=\"20240112T100000\"/></replies></appt>";
    Appointment *appt = Parse(SeriesWithReplies(L"<reply at=\"bob@korvex.test\" ptst=\"AC\" recurId=\"20240112T100000\"/>") +
                              second);
    ASSERT_NE(nullptr, appt);
    EXPECT_EQ(75, appt->GetId());
    ASSERT_EQ(3, appt->NumExceptions()) << "the 12 January instance is new to this item";
    // In the first item 12 January is exception 0. If that entry were still known, the reply would
    // be set here, on the exception of 19 January, and no new one would be made.
    EXPECT_EQ(Mail::Attendee::PartStat::NeedsAction, StatusOf(appt->ExceptionAt(0), 0));
    EXPECT_EQ(L"20240112T100000", Text(appt->ExceptionAt(2).GetRecurId()));
    EXPECT_EQ(Mail::Attendee::PartStat::Declined, StatusOf(appt->ExceptionAt(2), 0));
}

TEST_F(ApptParse, RepliesWithoutAttendeeOrAnswerOrAPlaceChangeNothing)
{
    struct Case {
        const wchar_t *items;
        const wchar_t *logged;
    } cases[] = {
        {L"<reply ptst=\"AC\"/>", L"attendee not specified in reply node"},
        {L"<reply at=\"bob@korvex.test\"/>", L"ptst not specified in reply node"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        // The rows look for exactly one line each, so those of the row before have to go first.
        m_log.Clear();
        Appointment *appt = Parse(SeriesWithReplies(c.items));
        ASSERT_NE(nullptr, appt);
        // The two exceptions that the series starts with: an unusable reply does not create a
        // third.
        EXPECT_EQ(2, appt->NumExceptions());
        EXPECT_EQ(Mail::Attendee::PartStat::NeedsAction, StatusOf(appt->GetDefaultInv(), 0));
        EXPECT_EQ(1u, m_log.Count(Util::LogBits::Error, c.logged));
    }
    m_log.Clear();
    // An orphan has no series to copy. A reply for an unknown instance therefore cannot make an
    // exception, and a reply without recurId has nowhere to be set.
    Appointment *orphan = Parse(L"<appt id=\"80\" orphan=\"1\"><inv id=\"81\" recurId=\"20240105T100000\"><comp noBlob=\"1\">"
                                L"<at url=\"bob@korvex.test\"/></comp></inv><replies>"
                                L"<reply at=\"bob@korvex.test\" ptst=\"AC\" recurId=\"20240301T100000\"/>"
                                L"<reply at=\"bob@korvex.test\" ptst=\"AC\"/></replies></appt>");
    ASSERT_NE(nullptr, orphan);
    EXPECT_EQ(1, orphan->NumExceptions());
    EXPECT_EQ(1u, m_log.Count(Util::LogBits::Error, L"Ignoring reply node with no matching exception"));
    // Three kinds of answer: -2 when there is no id to look for, -1 when none of the exceptions
    // matches, otherwise the index. A test for below zero covers both failures.
    EXPECT_EQ(-2, Handler()->FindExceptionIndex(nullptr));
    // The exception is stored as 20240105T100000, and an id at 23:00 of the same day still finds
    // it: the day decides here, not the time.
    EXPECT_EQ(0, Handler()->FindExceptionIndex(L"20240105T230000Z"));
    EXPECT_EQ(-1, Handler()->FindExceptionIndex(L"20240106T100000"));
}

// In each row one part is bad, or is a border case that must still read, and the item around it
// has to survive with its default invite.
TEST_F(ApptParse, DatesAndNumbersThatDoNotReadLeaveTheirPartOutWithALogLine)
{
    struct Case {
        const wchar_t *name;
        const wchar_t *items;
        std::function<void(const Appointment &)> check;
        // Null where the value is good and no line is looked for, as with a recurId that is a date
        // without a time.
        const wchar_t *logged;
    } cases[] = {
        {L"recurId that is no date",
         L"<appt id=\"1\"><inv id=\"2\" recurId=\"2024-01-05\"><comp noBlob=\"1\"/></inv></appt>",
         [](const Appointment &a) { EXPECT_EQ(nullptr, a.GetDefaultInv().GetRecurId()); }, L"recurId [2024-01-05]"},
        {L"recurId of a day", L"<appt id=\"1\"><inv id=\"2\" recurId=\"20240105\"><comp noBlob=\"1\"/></inv></appt>",
         [](const Appointment &a) { EXPECT_EQ(L"20240105", Text(a.GetDefaultInv().GetRecurId())); }, nullptr},
        {L"start and end that are no dates",
         L"<appt id=\"1\"><inv id=\"2\"><comp noBlob=\"1\"><s d=\"tomorrow\"/><e d=\"20241340T100000\"/></comp></inv></appt>",
         [](const Appointment &a) {
             EXPECT_EQ(nullptr, a.GetDefaultInv().CompAt(0).GetStartDateString());
             // The text has the shape of a date, but month 13 and day 40 do not exist, so checking
             // the form alone would not be enough.
             EXPECT_EQ(nullptr, a.GetDefaultInv().CompAt(0).GetEndDateString());
         },
         L"[tomorrow]"},
        {L"update time beyond 64 bits",
         L"<appt id=\"1\"><inv id=\"2\"><comp noBlob=\"1\" d=\"99999999999999999999\"/></inv></appt>",
         [](const Appointment &a) { EXPECT_EQ(0u, a.GetDefaultInv().CompAt(0).GetUpdateTimeUnix()); }, L"attribute d"},
        {L"negative update time", L"<appt id=\"1\"><inv id=\"2\"><comp noBlob=\"1\" d=\"-5000\"/></inv></appt>",
         [](const Appointment &a) { EXPECT_EQ(0u, a.GetDefaultInv().CompAt(0).GetUpdateTimeUnix()); }, L"attribute d"},
        {L"modified time beyond a FILETIME", L"<appt id=\"1\" md=\"9223372036854775807\" d=\"1600000000000\"><inv id=\"2\"><comp noBlob=\"1\"/></inv></appt>",
         [](const Appointment &a) { EXPECT_EQ(UnixTicks(1600000000), Ticks(a.GetModified())); }, L"attribute md"},
        {L"sequence that is no number", L"<appt id=\"1\"><inv id=\"2\" seq=\"4294967296\"><comp noBlob=\"1\"/></inv></appt>",
         [](const Appointment &a) { EXPECT_EQ(0, a.GetDefaultInv().GetSeqId()); }, L"attribute seq"},
        {L"zone offset beyond a day",
         L"<appt id=\"1\"><inv id=\"2\"><tz id=\"Z\" stdoff=\"100000\"/><comp noBlob=\"1\"/></inv></appt>",
         [](const Appointment &a) { EXPECT_EQ(0, a.GetDefaultInv().TimeZoneAt(0).GetStandardOffset()); }, L"attribute stdoff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        Appointment *appt = Parse(c.items);
        ASSERT_NE(nullptr, appt);
        ASSERT_TRUE(appt->HasDefaultInv());
        c.check(*appt);
        // Some bad values are logged as errors and others as warnings. The sum accepts either, so
        // a row need not say which. The line matters for the sequence 4294967296: cut to 32 bits
        // it would also be 0, so the value alone would not prove that it was refused.
        if (c.logged) {
            EXPECT_GE(m_log.Count(Util::LogBits::Error, c.logged) + m_log.Count(Util::LogBits::Warning, c.logged), 1u);
        }
    }
}

// From nothing to little: no invite, an invite without component, a component without dates. What
// is absent must read as null or as not there, and the parse still gives an item.
TEST_F(ApptParse, ItemsWithoutInvitesOrComponentsOrDatesParseToWhatTheyHold)
{
    Appointment *appt = Parse(L"<appt id=\"90\" uid=\"bare\"/>");
    ASSERT_NE(nullptr, appt);
    EXPECT_FALSE(appt->HasDefaultInv());
    EXPECT_EQ(nullptr, Handler()->CurrentInvite());

    appt = Parse(L"<appt id=\"91\"><inv id=\"92\" seq=\"1\"><tz id=\"UTC\"/></inv></appt>");
    ASSERT_NE(nullptr, appt);
    EXPECT_FALSE(appt->HasDefaultInv()) << "an invite without component is not placed";
    EXPECT_EQ(0, appt->NumExceptions());
    // The invite was read but not placed, so it must not remain as the current one either, where
    // later steps could take it for part of the item.
    EXPECT_EQ(nullptr, Handler()->CurrentInvite());
    EXPECT_GE(m_log.Count(Util::LogBits::Warning, L"has no component"), 1u);

    appt = Parse(L"<appt id=\"93\"><inv id=\"94\"><comp noBlob=\"1\" name=\"No dates\"/></inv></appt>");
    ASSERT_TRUE(appt->HasDefaultInv());
    const Comp &comp = appt->GetDefaultInv().CompAt(0);
    EXPECT_EQ(nullptr, comp.GetStartDateString());
    EXPECT_EQ(nullptr, comp.GetEndDateString());
    // Once an invite is placed as the default, the handler's current invite is the same one, here
    // with id 94.
    EXPECT_EQ(appt->GetDefaultInv().GetId(), Handler()->CurrentInvite()->GetId());

    // The last of several items stays current; a task's components are tasks.
    appt = Parse(L"<task id=\"95\"><inv id=\"96\"><comp noBlob=\"1\"/></inv></task><task id=\"97\"><inv id=\"98\">"
                 L"<comp noBlob=\"1\" status=\"INPR\"/></inv></task>",
                 true);
    ASSERT_NE(nullptr, appt);
    EXPECT_EQ(97, appt->GetId());
    EXPECT_TRUE(appt->IsTask());
    // For a task the status attribute is read into the task status, with INPR as in progress,
    // whereas the appointment row in the table above reads it as the appointment's status.
    EXPECT_EQ(Comp::TaskStatus::InProgress, appt->GetDefaultInv().CompAt(0).GetTaskStatus().GetTaskStatusValue());
}

}  // namespace
}  // namespace Korvex::Test::ApptParse
