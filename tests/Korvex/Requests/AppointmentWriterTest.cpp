// The appointment and task writer as the server reads its call, the answer's item id, and a whole
// series (with an exception and a cancelled occurrence) stored by the test server and read back.
#include <windows.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/TimeUtil.h"
#include "Base/StringUtil.h"
#include "LogCapture.h"
#include "Logging/LogBits.h"
#include "Mapi/Appointment.h"
#include "Mapi/Attendee.h"
#include "Mapi/Comp.h"
#include "Mapi/Inv.h"
#include "Mapi/Memory.h"
#include "Mapi/TimeZone.h"
#include "Requests/AttachmentDetails.h"
#include "Requests/GetAppointmentRequest.h"
#include "Requests/SetAppointmentRequest.h"
#include "Requests/SetAppointmentResponse.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "ServerScript.h"
#include "SoapTest.h"

namespace Korvex::Test::AppointmentWriterTest {

using namespace Korvex::Rpc;
using Mail::Comp;

// Gives the OLE date (days since 30 December 1899, the time as a fraction) of a wall-clock time,
// with no zone conversion. 4 March 2024, 10:00 becomes 45355.41667. The weekday field stays 0
// because the conversion does not need it.
double Ole(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
{
    SYSTEMTIME time{year, month, 0, day, hour, minute, 0, 0};
    double date = 0;
    SystemTimeToVariantTime(&time, &date);
    return date;
}

// A calendar item built for one case; destroyed with everything it owns.
class Item {
public:
    // The default invitation is a Monday, 4 March 2024, 10:00 to 11:00. With targetZoneTime 1 the
    // times are written as they stand in the model; with 0 they are converted from the machine's
    // local time, so tests that pass 0 cannot expect a fixed hour.
    explicit Item(bool task = false, int targetZoneTime = 1) : m_task(task)
    {
        m_item = Mail::Appointment::createAppointment();
        m_item->SetUid(L"uid-1");
        m_item->SetTargetZoneTime(targetZoneTime);
        m_default = NewInv(L"Weekly", Ole(2024, 3, 4, 10), Ole(2024, 3, 4, 11));
        m_item->SetDefaultInv(m_default);
    }
    ~Item() { m_item->destroy(); }
    // A copy would hold the same m_item, and both destructors would destroy it.
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;

    // An invitation with one component, the start and end in the zone "Europe/Berlin" of the
    // invitation (none for a task), an organizer and no attendee.
    Mail::Inv *NewInv(const wchar_t *subject, double start, double end)
    {
        // The caller has to hand the result to the item through SetDefaultInv, addException or
        // addCancelException, as it is the item's destroy() that frees it.
        Mail::Inv *inv = Mail::Inv::createInv();
        Comp *comp = Comp::createComp();
        comp->SetIsTask(m_task);
        comp->SetSubject(subject);
        comp->SetLocation(L"Room 1");
        comp->SetStartDate(start);
        comp->SetEndDate(end);
        // The original date is what exceptId is written from. It equals the start here, which
        // suits a cancelled occurrence; for a moved one the test must set it back to the time the
        // series had planned.
        comp->SetOrigDate(start);
        // A task without zones writes plain dates such as 20240304 and no tz element.
        if (!m_task) {
            Mail::TimeZone *zone = inv->AddTimeZone(L"Europe/Berlin");
            zone->SetStandardOffset(60);
            zone->SetDaylightOffset(120);
            // Week 5 stands for the last one and weekdays count from 0 for Sunday. The request
            // writes these as week='-1' and wkday='1', so this reads as the last Sunday of October
            // at 3:00.
            zone->SetStandardStart(5, 0, 10, 3, 0, 0, 0);
            zone->SetDaylightStart(5, 0, 3, 2, 0, 0, 0);
            comp->SetStartDateTimeZone(zone);
            comp->SetEndDateTimeZone(zone);
        }
        Mail::Attendee *organizer = Mail::Attendee::createAttendee();
        organizer->SetDisplayName(L"Alice");
        organizer->SetEmail(L"alice@korvex.test");
        comp->addOrganizerPart(organizer);
        inv->addCompPart(comp);
        return inv;
    }

    Mail::Appointment &Get() { return *m_item; }
    Mail::Inv &Default() { return *m_default; }
    // NewInv adds exactly one component, so index 0 is the whole invitation.
    Comp &DefaultComp() { return m_default->CompAt(0); }

    // Builds a new request from the item's present state, so tests call it again after each
    // change. The item type decides between SetAppointmentRequest and SetTaskRequest. Both a tag
    // id and a tag name are passed, and the session decides what is written: nothing without one,
    // the name with the test server's.
    std::unique_ptr<SetAppointmentRequest> Request(const SetAppointmentRequest::Attachments *attachments = nullptr,
                                                   long folder = 10)
    {
        return std::make_unique<SetAppointmentRequest>(*m_item, m_task ? Mail::Item_Task : Mail::Item_Appointment,
                                                       attachments, Mail::TagIdList{64}, Mail::TagNameList{L"W"},
                                                       folder);
    }

private:
    bool m_task;
    Mail::Appointment *m_item = nullptr;
    // Points into m_item and is not freed on its own.
    Mail::Inv *m_default = nullptr;
};

// Parses the serialized text into a document of its own. The result therefore outlives the
// request, which matters for calls like Sent(*item.Request()), where the request is gone at the
// end of the statement.
Doc Sent(const Request &request)
{
    return Doc(LoadXml(Dom::Xml(request.GetDocument())));
}

// One canonical string per match in document order, so comparing the whole vector checks the
// number of matches as well.
std::vector<std::wstring> Canonicals(IXMLDOMDocument2 *document, const wchar_t *query)
{
    return EachSelected(document, query, [](IXMLDOMNode *node) { return Canonical(node); });
}

// The attribute's value; empty when absent.
std::wstring Attribute(IXMLDOMNode *node, const wchar_t *name)
{
    Util::ScopedInterface<IXMLDOMNode> attribute;
    Dom::SelectSingle(node, (std::wstring(L"@") + name).c_str(), attribute.Out());
    // Stays null when nothing is selected; the text is then empty and SysFreeString accepts the
    // null. An absent attribute and an empty one look alike to the caller.
    BSTR value = nullptr;
    if (attribute) {
        attribute->get_text(&value);
    }
    std::wstring text = value ? value : L"";
    SysFreeString(value);
    return text;
}

using AppointmentWriter = SoapTest;

// Each row sets one recurrence on the default invitation and compares the single rule it writes.
// The same three numbers change their meaning with the kind, so the table is also the key to
// reading them.
TEST_F(AppointmentWriter, TheRecurrenceKindsWriteTheirRules)
{
    struct Case {
        const char *name;
        Mail::RecurrenceType::Value type;
        // Weekly and Daily: interval, day mask. MonthlyByDay: interval, day. MonthlyByWeekday:
        // interval, position, mask. YearlyByDay: day, month. YearlyByWeekday: position, mask,
        // month. The mask starts with Sunday as 1 and doubles per day, so 62 = 2+4+8+16+32 is
        // Monday to Friday and 65 = 1+64 is Sunday and Saturday. Position 5 means the last and is
        // written as -1.
        int first, second, third;
        BOOL untilFlag;
        // An OLE date when untilFlag is TRUE, otherwise the number of occurrences, where 0 means
        // no end and writes neither until nor count.
        double endValue;
        const wchar_t *rule;
    };
    // Two rows stand out. Weekly with interval 0 becomes a daily rule with interval 1 that keeps
    // its weekdays. A kind outside the enumeration writes a rule without freq or day parts, but
    // its count is still there.
    const Case cases[] = {
        {"weekdays as daily", Mail::RecurrenceType::Weekly, 0, 62, 0, FALSE, 0,
         L"<rule freq='DAI'><interval ival='1'/><byday><wkday day='MO'/><wkday day='TU'/><wkday day='WE'/>"
         L"<wkday day='TH'/><wkday day='FR'/></byday></rule>"},
        {"weekdays every week", Mail::RecurrenceType::Weekly, 1, 62, 0, FALSE, 3,
         L"<rule freq='WEE'><interval ival='1'/><byday><wkday day='MO'/><wkday day='TU'/><wkday day='WE'/>"
         L"<wkday day='TH'/><wkday day='FR'/></byday><count num='3'/></rule>"},
        {"daily without a mask", Mail::RecurrenceType::Daily, 2, 0, 0, FALSE, 0,
         L"<rule freq='DAI'><interval ival='2'/></rule>"},
        {"weekly on sunday and saturday", Mail::RecurrenceType::Weekly, 2, 65, 0, FALSE, 0,
         L"<rule freq='WEE'><interval ival='2'/><byday><wkday day='SU'/><wkday day='SA'/></byday></rule>"},
        {"monthly on a day", Mail::RecurrenceType::MonthlyByDay, 1, 15, 0, TRUE, Ole(2024, 12, 15),
         L"<rule freq='MON'><interval ival='1'/><bymonthday modaylist='15'/><until d='20241215'/></rule>"},
        {"monthly, fourth", Mail::RecurrenceType::MonthlyByWeekday, 1, 4, 8, FALSE, 0,
         L"<rule freq='MON'><interval ival='1'/><byday><wkday day='WE'/></byday><bysetpos poslist='4'/></rule>"},
        {"monthly, last", Mail::RecurrenceType::MonthlyByWeekday, 1, 5, 8, FALSE, 0,
         L"<rule freq='MON'><interval ival='1'/><byday><wkday day='WE'/></byday><bysetpos poslist='-1'/></rule>"},
        {"yearly on a day", Mail::RecurrenceType::YearlyByDay, 29, 2, 0, FALSE, 10,
         L"<rule freq='YEA'><bymonthday modaylist='29'/><bymonth molist='2'/><count num='10'/></rule>"},
        {"yearly, last", Mail::RecurrenceType::YearlyByWeekday, 5, 2, 11, FALSE, 0,
         L"<rule freq='YEA'><byday><wkday day='MO'/></byday><bymonth molist='11'/><bysetpos poslist='-1'/></rule>"},
        {"an unknown kind", static_cast<Mail::RecurrenceType::Value>(9), 1, 1, 1, FALSE, 2,
         L"<rule><count num='2'/></rule>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Item item;
        Mail::_Recurrence recurrence;
        recurrence.type = Mail::RecurrenceType(c.type);
        recurrence.first = c.first;
        recurrence.second = c.second;
        recurrence.third = c.third;
        recurrence.untilFlag = c.untilFlag;
        recurrence.endValue = c.endValue;
        item.DefaultComp().SetRecurrence(recurrence);
        Doc sent = Sent(*item.Request());
        // "<rule" is five characters long, so the namespace lands right behind the element name,
        // whether an attribute or the closing bracket follows. Each rule in the table has to begin
        // with exactly that text.
        const std::wstring rule = std::wstring(c.rule).insert(5, L" xmlns='urn:korvexMail'");
        EXPECT_EQ(std::vector<std::wstring>{CanonicalElement(rule)},
                  Canonicals(sent.Get(), L"//mail:default/mail:m/mail:inv/mail:recur/mail:add/mail:rule"));
    }
    // With no recurrence set, the whole recur element is left out, not just the rule.
    Item plain;
    EXPECT_TRUE(SelectNames(Sent(*plain.Request()).Get(), L"//mail:recur").empty());
}

// A week start other than Monday, a yearly interval, and a day on the last day of the months that
// lack it, as the server reads them.
TEST_F(AppointmentWriter, RulesWriteTheirWeekStartYearlyIntervalAndMonthEnds)
{
    struct Case {
        const char *name;
        Mail::RecurrenceType::Value type;
        int first, second, third;
        // A weekStart of 0 is Sunday and writes wkst; 1 is Monday, the iCalendar default, and
        // writes none. A yearInterval of 0 writes no interval, while 2 gives ival='2'.
        int weekStart, yearInterval;
        // Moves a day that a month lacks to that month's last day. It changes the rule just where
        // that can happen: day 28 exists in every month and stays 28, and 30 April exists every
        // year and stays 30.
        BOOL toMonthEnd;
        const wchar_t *rule;
    };
    // For day 30 the rule offers 28, 29 and 30 and takes the last that exists: 30 in April, 29 or
    // 28 in February. Day 31 is simply -1, as is 29 February together with its month. Week start
    // matters with interval 2: counted from Sunday, a Sunday and the Monday after it share a week;
    // counted from Monday they fall into different weeks, one of which is skipped.
    const Case cases[] = {
        {"weekly from Sunday", Mail::RecurrenceType::Weekly, 2, 3, 0, 0, 0, FALSE,
         L"<rule freq='WEE'><interval ival='2'/><wkst day='SU'/><byday><wkday day='SU'/><wkday day='MO'/></byday></rule>"},
        {"weekly from Monday", Mail::RecurrenceType::Weekly, 2, 3, 0, 1, 0, FALSE,
         L"<rule freq='WEE'><interval ival='2'/><byday><wkday day='SU'/><wkday day='MO'/></byday></rule>"},
        {"the 31st or the month's last day", Mail::RecurrenceType::MonthlyByDay, 1, 31, 0, 1, 0, TRUE,
         L"<rule freq='MON'><interval ival='1'/><bymonthday modaylist='-1'/></rule>"},
        {"the 30th or the month's last day", Mail::RecurrenceType::MonthlyByDay, 2, 30, 0, 1, 0, TRUE,
         L"<rule freq='MON'><interval ival='2'/><bymonthday modaylist='28,29,30'/><bysetpos poslist='-1'/></rule>"},
        {"a day every month has", Mail::RecurrenceType::MonthlyByDay, 1, 28, 0, 1, 0, TRUE,
         L"<rule freq='MON'><interval ival='1'/><bymonthday modaylist='28'/></rule>"},
        {"the 31st alone", Mail::RecurrenceType::MonthlyByDay, 1, 31, 0, 1, 0, FALSE,
         L"<rule freq='MON'><interval ival='1'/><bymonthday modaylist='31'/></rule>"},
        {"29 February or the 28th", Mail::RecurrenceType::YearlyByDay, 29, 2, 0, 1, 0, TRUE,
         L"<rule freq='YEA'><bymonthday modaylist='-1'/><bymonth molist='2'/></rule>"},
        {"30 April every two years", Mail::RecurrenceType::YearlyByDay, 30, 4, 0, 1, 2, TRUE,
         L"<rule freq='YEA'><interval ival='2'/><bymonthday modaylist='30'/><bymonth molist='4'/></rule>"},
        {"the second Monday of May every three years", Mail::RecurrenceType::YearlyByWeekday, 2, 2, 5, 1, 3, FALSE,
         L"<rule freq='YEA'><interval ival='3'/><byday><wkday day='MO'/></byday><bymonth molist='5'/>"
         L"<bysetpos poslist='2'/></rule>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Item item;
        Mail::_Recurrence recurrence;
        recurrence.type = Mail::RecurrenceType(c.type);
        recurrence.first = c.first;
        recurrence.second = c.second;
        recurrence.third = c.third;
        recurrence.weekStart = c.weekStart;
        recurrence.yearInterval = c.yearInterval;
        recurrence.toMonthEnd = c.toMonthEnd;
        // The fields the loop did not touch in the first table, week start, yearly interval and
        // month end, are set here for each row, so no row leans on their defaults.
        item.DefaultComp().SetRecurrence(recurrence);
        Doc sent = Sent(*item.Request());
        const std::wstring rule = std::wstring(c.rule).insert(5, L" xmlns='urn:korvexMail'");
        EXPECT_EQ(std::vector<std::wstring>{CanonicalElement(rule)},
                  Canonicals(sent.Get(), L"//mail:default/mail:m/mail:inv/mail:recur/mail:add/mail:rule"));
    }
}

// One default, one moved occurrence and one cancelled occurrence go into a single call. The checks
// run from the outside in: wrappers and call attributes, the children of each message, then two
// elements in full.
TEST_F(AppointmentWriter, ASeriesWritesItsDefaultExceptionAndCancellation)
{
    Item item;
    item.DefaultComp().SetMyPartStatus(Mail::Attendee::PartStat(Mail::Attendee::PartStat::Accepted));
    Mail::Inv *moved = item.NewInv(L"Moved", Ole(2024, 3, 11, 12), Ole(2024, 3, 11, 13));
    // The occurrence was due at 10:00 and now starts at 12:00. Without this line exceptId would
    // name 12:00, a time at which the series has no occurrence.
    moved->CompAt(0).SetOrigDate(Ole(2024, 3, 11, 10));
    moved->SetSeqId(2);
    item.Get().addException(moved);
    // Keeps the original date that NewInv set from the start, so its exceptId reads
    // 20240318T100000.
    Mail::Inv *dropped = item.NewInv(L"Weekly", Ole(2024, 3, 18, 10), Ole(2024, 3, 18, 11));
    item.Get().addCancelException(dropped);
    FILETIME alarm{};
    // 1709539200 seconds is 4 March 2024, 08:00 UTC. The attribute carries milliseconds, hence the
    // three extra zeros expected below.
    Util::UnixTimeToFileTime(1709539200, alarm);
    item.Get().SetNextAlarm(alarm);

    auto request = item.Request(nullptr, 10);
    EXPECT_STREQ(L"SetAppointmentRequest", request->CallName());
    Doc sent = Sent(*request);
    EXPECT_EQ((std::vector<std::wstring>{L"default", L"except", L"cancel"}),
              SelectNames(sent.Get(), L"/soap:Envelope/soap:Body/mail:SetAppointmentRequest/*"));
    EXPECT_EQ(std::vector<std::wstring>{L"10"}, SelectTexts(sent.Get(), L"//mail:SetAppointmentRequest/@l"));
    EXPECT_EQ(std::vector<std::wstring>{L"1709539200000"},
              SelectTexts(sent.Get(), L"//mail:SetAppointmentRequest/@nextAlarm"));
    // Without a session no tag attribute is written.
    EXPECT_TRUE(SelectTexts(sent.Get(), L"//mail:SetAppointmentRequest/@t | //mail:SetAppointmentRequest/@tn").empty());
    // The user's own answer was set on the default invitation alone, and the cancellation carries
    // no ptst.
    EXPECT_EQ(std::vector<std::wstring>{L"AC"}, SelectTexts(sent.Get(), L"//mail:default/@ptst"));
    EXPECT_TRUE(SelectTexts(sent.Get(), L"//mail:cancel/@ptst").empty());
    // Each m: the zone once (start and end share it), inv, subject.
    for (const wchar_t *wrapper : {L"default", L"except", L"cancel"}) {
        SCOPED_TRACE(wrapper);
        EXPECT_EQ((std::vector<std::wstring>{L"tz", L"inv", L"su"}),
                  SelectNames(sent.Get(), (std::wstring(L"//mail:") + wrapper + L"/mail:m/*").c_str()));
    }
    // The three wrappers differ inside inv: the default has no exceptId because it names no single
    // occurrence, and the cancellation has no end.
    EXPECT_EQ((std::vector<std::wstring>{L"s", L"e", L"or"}), SelectNames(sent.Get(), L"//mail:default/mail:m/mail:inv/*"));
    EXPECT_EQ((std::vector<std::wstring>{L"s", L"e", L"exceptId", L"or"}),
              SelectNames(sent.Get(), L"//mail:except/mail:m/mail:inv/*"));
    EXPECT_EQ((std::vector<std::wstring>{L"s", L"exceptId", L"or"}),
              SelectNames(sent.Get(), L"//mail:cancel/mail:m/mail:inv/*"));
    // Two values for three invitations: the cancellation writes no method.
    EXPECT_EQ((std::vector<std::wstring>{L"REQUEST", L"REQUEST"}), SelectTexts(sent.Get(), L"//mail:inv/@method"));
    // Taken from the original dates, so the moved occurrence shows 10:00 here while its s element
    // shows 12:00.
    EXPECT_EQ((std::vector<std::wstring>{L"20240311T100000", L"20240318T100000"}),
              SelectTexts(sent.Get(), L"//mail:exceptId/@d"));
    EXPECT_EQ(std::vector<std::wstring>{L"20240318T100000"}, SelectTexts(sent.Get(), L"//mail:cancel//mail:s/@d"));
    // Spells out the defaults of a component whose fields were mostly left alone: busy, opaque,
    // public and confirmed. Using at(0) makes an empty result throw, which the framework reports
    // as a failure, where [0] would be undefined behaviour.
    EXPECT_EQ(CanonicalElement(L"<inv xmlns='urn:korvexMail' method='REQUEST' fb='B' transp='O' allDay='0' "
                               L"name='Moved' loc='Room 1' seq='2' class='PUB' neverSent='0' draft='0' uid='uid-1' "
                               L"status='CONF'><s d='20240311T120000' tz='Europe/Berlin'/>"
                               L"<e d='20240311T130000' tz='Europe/Berlin'/>"
                               L"<exceptId d='20240311T100000' tz='Europe/Berlin'/>"
                               L"<or name='Alice' a='alice@korvex.test'/></inv>"),
              Canonicals(sent.Get(), L"//mail:except/mail:m/mail:inv").at(0));
    // The model's week 5 and weekday 0 come out as -1 and 1; month, hour and offsets in minutes
    // pass through unchanged.
    EXPECT_EQ(CanonicalElement(L"<tz xmlns='urn:korvexMail' id='Europe/Berlin' stdoff='60' dayoff='120'>"
                               L"<standard week='-1' wkday='1' mon='10' hour='3' min='0' sec='0'/>"
                               L"<daylight week='-1' wkday='1' mon='3' hour='2' min='0' sec='0'/></tz>"),
              Canonicals(sent.Get(), L"//mail:default/mail:m/mail:tz").at(0));
}

// Each block builds its own Item, so what one changes cannot reach the next.
TEST_F(AppointmentWriter, ZonesDatesAndTheOrganizerFollowTheModel)
{
    {
        Item item;  // ids that differ in case name one zone; ":" and ";" are rewritten
        // A second zone object whose id differs from the first in case alone. One tz element is
        // expected, so zones are matched by id without regard to case and not by pointer.
        Mail::TimeZone *end = item.Default().AddTimeZone(L"europe/berlin");
        item.DefaultComp().SetEndDateTimeZone(end);
        EXPECT_EQ(1u, SelectNames(Sent(*item.Request()).Get(), L"//mail:default/mail:m/mail:tz").size());
        // Now start and end use different zones, and both are written, the start's first. In the
        // id ":" becomes "." and ";" becomes " /", so "Z:1;2" turns into "Z.1 /2".
        Mail::TimeZone *other = item.Default().AddTimeZone(L"Z:1;2");
        other->SetStandardOffset(-300);
        item.DefaultComp().SetEndDateTimeZone(other);
        Doc sent = Sent(*item.Request());
        EXPECT_EQ((std::vector<std::wstring>{L"Europe/Berlin", L"Z.1 /2"}), SelectTexts(sent.Get(), L"//mail:tz/@id"));
        // The reference must be rewritten in the same way as the definition, or the end would name
        // a zone that the message does not define.
        EXPECT_EQ(std::vector<std::wstring>{L"Z.1 /2"}, SelectTexts(sent.Get(), L"//mail:e/@tz"));
        // No changeover dates were set on this zone, so it has neither dayoff nor the standard and
        // daylight children.
        EXPECT_EQ(CanonicalElement(L"<tz xmlns='urn:korvexMail' id='Z.1 /2' stdoff='-300'/>"),
                  Canonicals(sent.Get(), L"//mail:tz").at(1));
        EXPECT_EQ(L"Z.1 /2 /.", SetAppointmentRequest::ZoneIdText(L"Z:1;2;:"));
    }
    {
        Item item(false, 0);  // no zones: the UTC form, no tz; converted from local time
        item.DefaultComp().SetStartDateTimeZone(nullptr);
        item.DefaultComp().SetEndDateTimeZone(nullptr);
        Doc sent = Sent(*item.Request());
        EXPECT_TRUE(SelectNames(sent.Get(), L"//mail:tz | //mail:s/@tz").empty());
        // The expected text comes from the converter because the UTC hour depends on the zone of
        // the machine that runs the test. The string belongs to the caller and is freed below,
        // after its last use.
        wchar_t *utc = Util::VariantTimeToKorvexDateStr(Ole(2024, 3, 4, 10), true, true);
        EXPECT_EQ(std::vector<std::wstring>{utc}, SelectTexts(sent.Get(), L"//mail:s/@d"));
        EXPECT_EQ(L'Z', std::wstring(utc).back());
        Util::SafeDelete(utc);
    }
    {
        Item item(false, 0);  // a zone: the time shown in it; all day: the date form
        TIME_ZONE_INFORMATION berlin{};
        // Fills the Windows structure from the item's own zone, so the expected time follows the
        // same offsets and changeover rules as the request.
        item.DefaultComp().GetStartDateTimeZone()->PopulateTimeZoneInfo(berlin);
        wchar_t *local = Util::VariantTimeToTzSpecificTimeStr(Ole(2024, 3, 4, 10), true, &berlin);
        EXPECT_EQ(std::vector<std::wstring>{local}, SelectTexts(Sent(*item.Request()).Get(), L"//mail:s/@d"));
        Util::SafeDelete(local);
        item.DefaultComp().SetIsAllDay(TRUE);
        Doc sent = Sent(*item.Request());
        // Eight characters are the bare date form, such as 20240304, with no time and no trailing
        // Z.
        EXPECT_EQ(8u, SelectTexts(sent.Get(), L"//mail:s/@d").at(0).size());
        EXPECT_EQ(std::vector<std::wstring>{L"1"}, SelectTexts(sent.Get(), L"//mail:inv/@allDay"));
    }
    {
        Item item;  // unset dates, no organizer record, attendees, sensitivity out of range
        // 949998.0 is the value for an unset date; both s and e are then left out instead of
        // carrying a date far in the future.
        item.DefaultComp().SetStartDate(949998.0);
        item.DefaultComp().SetEndDate(949998.0);
        // Leaves the component without the organizer that NewInv had added, so no or element is
        // written.
        item.DefaultComp().addOrganizerPart(nullptr);
        // 4 lies outside the known range. The request is still built, but logs an error and omits
        // the class attribute; the value 2 at the end of the block gives PRI.
        item.DefaultComp().SetItemSensitivity(4);
        // The room gets no display name, answer or rsvp, which shows the defaults: no d attribute,
        // ptst NE and rsvp 0. The second attendee shows the others: role REQ and no cutype.
        Mail::Attendee *room = Mail::Attendee::createAttendee();
        room->SetEmail(L"room@korvex.test");
        room->SetUserType(Mail::Attendee::UserType(Mail::Attendee::UserType::Resource));
        room->SetRole(Mail::Attendee::Role(Mail::Attendee::Role::NonParticipant));
        item.DefaultComp().addAttendeePart(room);
        Mail::Attendee *bob = Mail::Attendee::createAttendee();
        bob->SetDisplayName(L"Bob <B>");
        bob->SetEmail(L"bob@korvex.test");
        bob->SetRsvp(L"1");
        bob->SetPartStatus(Mail::Attendee::PartStat(Mail::Attendee::PartStat::Tentative));
        item.DefaultComp().addAttendeePart(bob);
        // Has to exist before the request is built, because that is when the message is logged.
        LogCapture log;
        Doc sent = Sent(*item.Request());
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"Unsupported item sensitivity 4"));
        EXPECT_TRUE(SelectNames(sent.Get(), L"//mail:inv/mail:s | //mail:inv/mail:e | //mail:inv/@class").empty());
        std::vector<std::wstring> attendees = Canonicals(sent.Get(), L"//mail:inv/mail:at");
        // Fatal, since the two checks that follow index into the vector.
        ASSERT_EQ(2u, attendees.size());
        EXPECT_EQ(CanonicalElement(L"<at xmlns='urn:korvexMail' a='room@korvex.test' role='NON' cutype='RES' "
                                   L"ptst='NE' rsvp='0'/>"),
                  attendees[0]);
        EXPECT_EQ(CanonicalElement(L"<at xmlns='urn:korvexMail' d='Bob &lt;B&gt;' a='bob@korvex.test' role='REQ' "
                                   L"ptst='TE' rsvp='1'/>"),
                  attendees[1]);
        EXPECT_TRUE(SelectNames(sent.Get(), L"//mail:or").empty());
        item.DefaultComp().SetItemSensitivity(2);
        EXPECT_EQ(std::vector<std::wstring>{L"PRI"}, SelectTexts(Sent(*item.Request()).Get(), L"//mail:inv/@class"));
    }
}

TEST_F(AppointmentWriter, AlarmsBodiesAndAttachmentsGoIntoEachMessage)
{
    {
        Item item;  // an appointment's alarm is relative; no x-prop values write no xprop
        // An alarm given as a number is in minutes before the start: 15 becomes neg='1' m='15',
        // related to START.
        item.DefaultComp().SetAlarm(1, 15, nullptr, nullptr, nullptr);
        Doc sent = Sent(*item.Request());
        EXPECT_EQ(std::vector<std::wstring>{CanonicalElement(
                      L"<alarm xmlns='urn:korvexMail' action='DISPLAY'><trigger><rel related='START' neg='1' m='15'/>"
                      L"</trigger><desc/></alarm>")},
                  Canonicals(sent.Get(), L"//mail:inv/mail:alarm"));
        // A first argument of 0 switches the alarm off; the minutes and the x-prop name passed
        // with it then have no effect.
        item.DefaultComp().SetAlarm(0, 15, nullptr, L"X-NAME", nullptr);
        EXPECT_TRUE(SelectNames(Sent(*item.Request()).Get(), L"//mail:alarm").empty());
    }
    {
        Item item(true);  // a task's alarm is absolute; its x-props
        // The second argument is a point in time as text here, and is written unchanged as abs.
        // The name and value at the end become an xprop inside the alarm, which the
        // //mail:inv/mail:xprop query below does not pick up because it selects direct children of
        // inv.
        item.DefaultComp().SetAlarm(1, L"20240301T090000Z", nullptr, L"X-WR-ALARMUID", L"a<1>");
        item.DefaultComp().SetTotalWork(90);
        // A number of 0 writes no x-prop, but the empty billing text two lines on does write one
        // with an empty value. That is why three xprop elements are expected from four setters.
        item.DefaultComp().SetActualWork(0);
        item.DefaultComp().SetCompanies(L"Acme & Co");
        item.DefaultComp().SetBillingInformation(L"");
        item.DefaultComp().SetPercentComplete(40);
        item.DefaultComp().SetImportance(Comp::Importance(Comp::Importance::High));
        item.DefaultComp().SetTaskStatus(Comp::TaskStatus(Comp::TaskStatus::Waiting));
        item.DefaultComp().SetCompletedDate(949998.0);  // the converters' "no date"
        auto request = item.Request();
        EXPECT_STREQ(L"SetTaskRequest", request->CallName());
        Doc sent = Sent(*request);
        EXPECT_EQ((std::vector<std::wstring>{L"s", L"e", L"or", L"alarm", L"xprop", L"xprop", L"xprop"}),
                  SelectNames(sent.Get(), L"//mail:SetTaskRequest/mail:default/mail:m/mail:inv/*"));
        EXPECT_EQ(std::vector<std::wstring>{CanonicalElement(
                      L"<alarm xmlns='urn:korvexMail' action='DISPLAY'><trigger><abs d='20240301T090000Z'/></trigger>"
                      L"<desc/><xprop name='X-WR-ALARMUID' value='a&lt;1&gt;'/></alarm>")},
                  Canonicals(sent.Get(), L"//mail:inv/mail:alarm"));
        EXPECT_EQ((std::vector<std::wstring>{L"X-KORVEX-TASK-TOTAL-WORK=90", L"X-KORVEX-TASK-COMPANIES=Acme & Co",
                                             L"X-KORVEX-TASK-BILLING="}),
                  EachSelected(sent.Get(), L"//mail:inv/mail:xprop", [](IXMLDOMNode *node) {
                      return Attribute(node, L"name") + L"=" + Attribute(node, L"value");
                  }));
        EXPECT_EQ(std::vector<std::wstring>{L"40"}, SelectTexts(sent.Get(), L"//mail:inv/@percentComplete"));
        EXPECT_EQ(std::vector<std::wstring>{L"1"}, SelectTexts(sent.Get(), L"//mail:inv/@priority"));
        EXPECT_EQ(std::vector<std::wstring>{L"WAITING"}, SelectTexts(sent.Get(), L"//mail:inv/@status"));
        // The unset completion date leaves out the attribute, and a task has no zone anywhere.
        EXPECT_TRUE(SelectNames(sent.Get(), L"//mail:tz | //mail:inv/@completed | //mail:s/@tz").empty());
        EXPECT_EQ(std::vector<std::wstring>{L"20240304"}, SelectTexts(sent.Get(), L"//mail:s/@d"));
        // A real date gives the 16-character UTC form: eight digits, T, six digits and Z.
        item.DefaultComp().SetCompletedDate(Ole(2024, 3, 5, 8));
        std::vector<std::wstring> completed = SelectTexts(Sent(*item.Request()).Get(), L"//mail:inv/@completed");
        ASSERT_EQ(1u, completed.size());
        EXPECT_EQ(16u, completed[0].size());
        EXPECT_EQ(L'Z', completed[0].back());
    }
    {
        Item item;  // bodies: none without a plain one; plain; both
        // HTML alone writes no body at all, as the plain text decides whether there is an mp
        // element.
        item.Default().SetHTML(L"<p>only html</p>");
        EXPECT_TRUE(SelectNames(Sent(*item.Request()).Get(), L"//mail:mp").empty());
        // With both texts present they become two parts of multipart/alternative, the plain one
        // first. Markup characters arrive escaped, so the HTML is carried as text and not as child
        // elements.
        item.Default().SetBody(L"plain & simple");
        EXPECT_EQ(std::vector<std::wstring>{CanonicalElement(
                      L"<mp xmlns='urn:korvexMail' ct='multipart/alternative'><mp ct='text/plain'>"
                      L"<content>plain &amp; simple</content></mp><mp ct='text/html'><content>&lt;p&gt;only "
                      L"html&lt;/p&gt;</content></mp></mp>")},
                  Canonicals(Sent(*item.Request()).Get(), L"//mail:default/mail:m/mail:mp"));
        // Without HTML the plain part moves up to be the message's own mp, with no multipart
        // around it.
        item.Default().SetHTML(nullptr);
        EXPECT_EQ(std::vector<std::wstring>{CanonicalElement(
                      L"<mp xmlns='urn:korvexMail' ct='text/plain'><content>plain &amp; simple</content></mp>")},
                  Canonicals(Sent(*item.Request()).Get(), L"//mail:default/mail:m/mail:mp"));

        // Tokens: empty ones are skipped; none at all writes no attach.
        AttachmentDetails x, empty, none, y;
        // The four objects cover the kinds of token: two real ones, an empty one, and one on which
        // no token was set. They live on the stack, and the upload lists hold just their
        // addresses.
        x.SetUploadToken(L"x");
        empty.SetUploadToken(L"");
        y.SetUploadToken(L"y");
        // Keyed by invitation, so each message gets its own attachments. The null pointer in the
        // list has to be skipped like the entries without a token.
        SetAppointmentRequest::Attachments uploads{{&item.Default(), {&x, &empty, &none, nullptr, &y}}};
        Doc sent = Sent(*item.Request(&uploads));
        EXPECT_EQ((std::vector<std::wstring>{L"tz", L"inv", L"su", L"mp", L"attach"}),
                  SelectNames(sent.Get(), L"//mail:default/mail:m/*"));
        // Skipped entries leave no gap, so the list reads "x,y" and not "x,,y".
        EXPECT_EQ(std::vector<std::wstring>{L"x,y"}, SelectTexts(sent.Get(), L"//mail:attach/@aid"));
        SetAppointmentRequest::Attachments blanks{{&item.Default(), {&empty, &none}}};
        EXPECT_TRUE(SelectNames(Sent(*item.Request(&blanks)).Get(), L"//mail:attach").empty());
    }
}

// The id is read from a different attribute for each call: apptId for an appointment, calItemId
// for a task. The rows with the wrong attribute for their element therefore give 0.
TEST_F(AppointmentWriter, TheAnswerGivesTheStoredItemsId)
{
    struct Case {
        const wchar_t *body;
        // 0 stands for no usable id. The number is read from the front of the text, so "300-1"
        // gives 300 and "x1" gives 0.
        long id;
    };
    for (const Case &c : {
             Case{L"<SetAppointmentResponse xmlns='urn:korvexMail' apptId='12' calItemId='13'/>", 12},
             Case{L"<SetTaskResponse xmlns='urn:korvexMail' calItemId='257'/>", 257},
             Case{L"<SetTaskResponse xmlns='urn:korvexMail' apptId='257'/>", 0},
             Case{L"<SetAppointmentResponse xmlns='urn:korvexMail' calItemId='13'/>", 0},
             Case{L"<SetAppointmentResponse xmlns='urn:korvexMail' apptId='x1'/>", 0},
             Case{L"<SetAppointmentResponse xmlns='urn:korvexMail' apptId='300-1'/>", 300},
             Case{L"<Other xmlns='urn:korvexMail' calItemId='5'/>", 0},
         }) {
        SCOPED_TRACE(c.body);
        Doc document(LoadXml(AnswerEnvelope(c.body)));
        ASSERT_TRUE(document);
        // Sets up the document for queries before the answer reads it; the order matters if the
        // constructor already selects nodes.
        Dom::SetSelection(document.Get());
        SetAppointmentResponse answer(document.Get());
        EXPECT_EQ(c.id, answer.ApptDefaultId());
    }
    Doc document(LoadXml(AnswerEnvelope(L"<SetTaskResponse xmlns='urn:korvexMail' calItemId='257'/>")));
    // Goes through the factory instead of the constructor, to show that a SetTaskResponse is also
    // turned into a SetAppointmentResponse.
    MadeResponse made(Response::Manager::NewResponse(document.Get()));
    auto *task = dynamic_cast<SetAppointmentResponse *>(made.get());
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(257, task->ApptDefaultId());
}

// The exchange with the test server through a signed-in session.
class AppointmentExchange : public SoapTest {
protected:
    // Seeds an account, signs it in and opens a connection of its own for the test's calls. A
    // fatal failure in here skips the test body but still runs TearDown, which copes with a
    // connection that was not made.
    void SetUp() override
    {
        SoapTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
        // The suffix keeps this account apart from those of other tests, so StoredItem sees just
        // what this test stored. The same name serves for seeding, sign-in and reading back.
        m_account = "rpc-appt-" + TestServer::UniqueSuffix() + "@korvex.test";
        // The tag W is created with the account because the requests name it; the stored item is
        // later expected to carry it.
        TestServer::Reply reply = TestServer().Control(
            L"POST", L"/seed",
            "{\"accounts\": [{\"name\": \"" + m_account + "\", \"password\": \"appt-secret\", \"tags\": [{\"name\": \"W\"}]}]}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        // Names the same profile as the session created next, so that code asking for the global
        // profile's session can find this one.
        UserSession::SetGlobalProfileName(L"ApptProfile");
        m_session = UserSession::CreateInstance(L"ApptProfile", Widen(m_account).c_str(), L"appt-secret",
                                                script.Server().Host().c_str(), script.Server().Port(), FALSE, 1,
                                                nullptr, false, 0, FALSE);
        ASSERT_NE(nullptr, m_session);
        m_connection = std::make_unique<KorvexConnection>(L"appt", script.Server().Host().c_str(),
                                                          script.Server().Port(), FALSE, 1, nullptr, FALSE);
    }
    void TearDown() override
    {
        // The connection goes first, then the sessions, then the profile name. A session or name
        // left behind could reach later tests, and the writer tests expect no tag attributes
        // precisely because there is no session.
        m_connection.reset();
        UserSession::ReleaseSharedSessions();
        UserSession::SetGlobalProfileName(L"");
        SoapTest::TearDown();
    }

    // Asks the server for the stored mailbox, bypassing the calls under test. An unknown id gives
    // a null value, whose members read as empty strings, so a comparison fails with a readable
    // message instead of a crash.
    Json::Value StoredItem(long id) const
    {
        TestServer::Reply reply = TestServer().Control(L"GET", L"/mailbox?account=" + Widen(m_account));
        Json::Value box;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &box, &errors);
        for (const Json::Value &item : box["items"]) {
            if (item["id"].asInt() == id) {
                return item;
            }
        }
        return Json::Value();
    }

    ServerScript script;
    std::string m_account;
    // Not freed through this pointer; TearDown releases the shared sessions together.
    UserSession *m_session = nullptr;
    std::unique_ptr<KorvexConnection> m_connection;
};

// The same series as in the writer test, but checked twice: in the server's own storage, and
// through a GetAppointmentRequest that fetches it again.
TEST_F(AppointmentExchange, ASeriesIsStoredAndReadBackAsSent)
{
    Item item;
    Mail::Attendee *bob = Mail::Attendee::createAttendee();
    bob->SetEmail(L"bob@korvex.test");
    item.DefaultComp().addAttendeePart(bob);
    Mail::_Recurrence weekly;
    weekly.type = Mail::RecurrenceType(Mail::RecurrenceType::Weekly);
    // Every week, on mask 2, which is Monday. The exception and the cancellation below fall on the
    // second and third Monday, 11 and 18 March.
    weekly.first = 1;
    weekly.second = 2;
    weekly.endValue = 5;
    item.DefaultComp().SetRecurrence(weekly);
    Mail::Inv *moved = item.NewInv(L"Moved", Ole(2024, 3, 11, 12), Ole(2024, 3, 11, 13));
    moved->CompAt(0).SetOrigDate(Ole(2024, 3, 11, 10));
    item.Get().addException(moved);
    item.Get().addCancelException(item.NewInv(L"Weekly", Ole(2024, 3, 18, 10), Ole(2024, 3, 18, 11)));

    auto request = item.Request(nullptr, 10);
    Response *answer = nullptr;
    m_connection->SendRequestSynchronousKC(*request, &answer, L"Korvex::Test::AppointmentExchange", __LINE__);
    // Takes over the answer before the first fatal check, which may leave the function early.
    MadeResponse held(answer);
    auto *set = dynamic_cast<SetAppointmentResponse *>(answer);
    ASSERT_NE(nullptr, set);
    const long id = set->ApptDefaultId();
    // Later steps look the item up by this id, so going on with 0 would only add misleading
    // failures.
    ASSERT_GT(id, 0);
    // The session's server takes tag names.
    Doc sent = Sent(*request);
    // The writer tests find no tn in the same place; the signed-in session makes the difference.
    EXPECT_EQ(std::vector<std::wstring>{L"W"}, SelectTexts(sent.Get(), L"//mail:SetAppointmentRequest/@tn"));

    const Json::Value stored = StoredItem(id);
    EXPECT_EQ("appointment", stored["kind"].asString());
    // Looks at the first tag. If there were none, the null value would read as an empty string and
    // the comparison would fail.
    EXPECT_EQ((std::vector<std::string>{"W"}), (std::vector<std::string>{stored["tags"][0].asString()}));
    const Json::Value &invites = stored["invites"];
    // Fatal because the entries are read by index. Their order follows the call: default,
    // exception, cancellation.
    ASSERT_EQ(3u, invites.size());
    EXPECT_EQ("except", invites[1]["kind"].asString());
    EXPECT_EQ("20240311T100000", invites[1]["comp"]["exceptId"]["d"].asString());
    EXPECT_EQ("cancel", invites[2]["kind"].asString());
    // The cancellation was sent without a method and an end, and the server must not have filled
    // them in.
    EXPECT_FALSE(invites[2]["comp"].isMember("method"));
    EXPECT_TRUE(invites[2]["comp"].isMember("s"));
    EXPECT_FALSE(invites[2]["comp"].isMember("e"));

    GetAppointmentRequest get(id, 0);
    m_connection->SendRequestSynchronousKC(get, &answer, L"Korvex::Test::AppointmentExchange", __LINE__);
    // The pointer is reused for the second answer, while the first stays with held. The document
    // read below belongs to this answer, so got has to live to the end of the test.
    MadeResponse got(answer);
    IXMLDOMDocument2 *document = answer->GetDocument();
    // XPath counts from 1, so this is the first invitation, the default one, and not the
    // exception.
    const wchar_t *comp = L"//mail:appt/mail:inv[1]/mail:comp";
    EXPECT_EQ(std::vector<std::wstring>{L"Weekly"}, SelectTexts(document, (std::wstring(comp) + L"/@name").c_str()));
    EXPECT_EQ(std::vector<std::wstring>{L"20240304T100000"},
              SelectTexts(document, (std::wstring(comp) + L"/mail:s/@d").c_str()));
    EXPECT_EQ(std::vector<std::wstring>{L"20240304T110000"},
              SelectTexts(document, (std::wstring(comp) + L"/mail:e/@d").c_str()));
    EXPECT_EQ(std::vector<std::wstring>{L"Europe/Berlin"},
              SelectTexts(document, (std::wstring(comp) + L"/mail:e/@tz").c_str()));
    EXPECT_EQ(std::vector<std::wstring>{L"bob@korvex.test"},
              SelectTexts(document, (std::wstring(comp) + L"/mail:at/@a").c_str()));
    // The exception and the cancellation come back as invitations of the same appointment, next to
    // the default.
    EXPECT_EQ(3u, SelectNames(document, L"//mail:appt/mail:inv").size());
}

// A task shares the request and response classes with appointments; what differs is the call, the
// element of the answer and the kind the server stores.
TEST_F(AppointmentExchange, ATaskIsSetWithItsOwnCall)
{
    Item item(true);
    auto request = item.Request(nullptr, 15);
    Response *answer = nullptr;
    m_connection->SendRequestSynchronousKC(*request, &answer, L"Korvex::Test::AppointmentExchange", __LINE__);
    MadeResponse held(answer);
    auto *set = dynamic_cast<SetAppointmentResponse *>(answer);
    ASSERT_NE(nullptr, set);
    // The class of the answer does not show which call was made, so the element's name is checked
    // in the document.
    EXPECT_EQ(L"SetTaskResponse", SelectNames(answer->GetDocument(), L"/soap:Envelope/soap:Body/*").at(0));
    EXPECT_GT(set->ApptDefaultId(), 0);
    // Looked up by the id from the answer, which shows that calItemId really refers to the stored
    // task.
    EXPECT_EQ("task", StoredItem(set->ApptDefaultId())["kind"].asString());
}

}  // namespace Korvex::Test::AppointmentWriterTest
