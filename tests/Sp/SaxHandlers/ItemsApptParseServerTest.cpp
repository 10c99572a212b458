// Calendar items fetched from the test server with GetAppointment/GetTask and parsed as the item
// writer parses them: one seeded series per recurrence frequency, an item with exceptions, a
// cancelled instance and replies, an orphan, a task, and the invites' MIME texts with their
// downloads answered 404, 500 or with a large text.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "ApptParseKit.h"
#include "ItemsFixture.h"
#include "Mapi/Attendee.h"
#include "Mapi/TimeZone.h"
#include "Requests/GetAppointmentRequest.h"
#include "Rpc/FileDownloadFaultException.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/Response.h"
#include "Rpc/RpcException.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using ApptParse::ParseHandler;
using Mail::Appointment;
using Mail::Comp;

// Seeds calendar items on the test server, fetches one over a connection of its own and parses it
// with a handler that lives for the whole test. SeedSamples fills m_ids and has to run before
// Sample, which turns a uid into the item's id. FetchAndParse returns the handler's current
// appointment, so the tests finish with one item before they fetch the next. The server's download
// counts then show which invite texts were asked for.
class ItemsApptParse : public ItemsFixture {
protected:
    void SetUp() override
    {
        ItemsFixture::SetUp();
        m_handler = new ParseHandler(m_sync->GetConnection(), StoreP());
        ASSERT_EQ(S_OK, m_handler->Initialize());
    }
    void TearDown() override
    {
        // Released before the base teardown, because the handler was built on the fixture's
        // connection and store.
        m_handler->Release();
        ItemsFixture::TearDown();
    }
    // The calendar samples of the server, by uid.
    void SeedSamples()
    {
        const TestServer::Reply reply = m_server.Control(
            L"POST", L"/change", "{\"account\": \"" + Narrow(m_account) + "\", \"ops\": [{\"op\": \"add_calendar_samples\"}]}");
        ASSERT_EQ(200u, reply.status) << reply.body;
        // Reads the reply as plain text, so it relies on "uid" following "id" directly, with only
        // a comma and blanks between them.
        const std::regex item("\"id\": (\\d+),\\s*\"uid\": \"([^\"]+)\"");
        for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), item), end; it != end; ++it) {
            m_ids[(*it)[2].str()] = std::stol((*it)[1].str());
        }
        // An ASSERT ends only this helper, not the test that called it. A test that goes on
        // without ids is stopped by m_ids.at, which throws for a missing uid.
        ASSERT_FALSE(m_ids.empty()) << reply.body;
    }
    // The item fetched and parsed as the writer does it; the current appointment.
    Appointment *FetchAndParse(long id, bool task = false)
    {
        Rpc::KorvexConnection connection(L"Appt parse", *m_sync->GetConnection(), FALSE);
        Rpc::GetAppointmentRequest request(id, task ? 1 : 0);
        Rpc::Response *answer = nullptr;
        connection.SendRequestSynchronousKC(request, &answer, L"Korvex::Test::ItemsApptParse", __LINE__);
        if (!answer || !answer->GetDocument()) {
            ADD_FAILURE() << "no answer document for " << id;
            Rpc::Response::Manager::DeleteResponse(answer);
            return nullptr;
        }
        // The scoped pointer gives back a reference when it ends, but this one belongs to the
        // answer. The AddRef provides one of its own, and so the document outlives the
        // DeleteResponse that follows.
        Util::ScopedInterface<IXMLDOMDocument2> document(answer->GetDocument());
        document->AddRef();
        Rpc::Response::Manager::DeleteResponse(answer);
        EXPECT_EQ(S_OK, Rpc::Dom::SetSelection(document.Get()));
        // A failed invite download throws out of this call. By then the answer has been deleted,
        // and the document is released by its scope.
        EXPECT_EQ(1, ApptParse::ParseItems(m_handler, document.Get(), task));
        return m_handler->CurrentAppointment();
    }
    Appointment *Sample(const std::string &uid, bool task = false) { return FetchAndParse(m_ids.at(uid), task); }
    // Item 500 with invite 501 gives "fmt=sync&id=500-501". The same text serves to count
    // downloads and to choose the one that is to fail.
    std::string InviteUrl(long item, long invite) const
    {
        return "fmt=sync&id=" + std::to_string(item) + "-" + std::to_string(invite);
    }

    ParseHandler *m_handler = nullptr;
    std::map<std::string, long> m_ids;
};

TEST_F(ItemsApptParse, EachSeededFrequencyGivesItsRuleAndDurationsTheirMinutes)
{
    SeedSamples();
    using T = Mail::RecurrenceType;
    // Durations are in minutes whatever units the server sent: 3060 is 51 hours, more than two
    // days. With -1 the duration is not checked.
    struct Row {
        const char *uid;
        ApptParse::RuleFields rule;
        int duration;  // -1: none given
    } rows[] = {
        {"cal-weekly-pairs", {T::Weekly, 2, 20, 0, FALSE, 0.0}, -1},
        {"cal-month-end", {T::MonthlyByDay, 1, 31, 0, FALSE, 0.0}, -1},
        {"cal-second-monday-may", {T::YearlyByWeekday, 2, 2, 5, FALSE, 0.0}, -1},
        {"cal-every-third-day", {T::Daily, 3, 0, 0, FALSE, 0.0}, 3060},
        {"cal-ten-times", {T::Daily, 0, 0, 0, FALSE, 10.0}, 92},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.uid);
        Appointment *appt = Sample(row.uid);
        ASSERT_NE(nullptr, appt);
        EXPECT_EQ(row.uid, Narrow(appt->GetUid()));
        ASSERT_TRUE(appt->HasDefaultInv());
        const Comp &comp = appt->GetDefaultInv().CompAt(0);
        ApptParse::ExpectRule(comp, row.rule);
        if (row.duration >= 0) {
            EXPECT_EQ(row.duration, comp.GetDuration());
        }
    }
}

TEST_F(ItemsApptParse, TheSeriesGetsItsZonePeopleReminderAndEachInviteItsOwnMimeText)
{
    SeedSamples();
    Appointment *appt = Sample("cal-weekly-pairs");
    ASSERT_NE(nullptr, appt);
    const long id = m_ids.at("cal-weekly-pairs");
    EXPECT_EQ(id, appt->GetId());
    const Mail::Inv &inv = appt->GetDefaultInv();
    ASSERT_EQ(1, inv.NumTimeZones());
    EXPECT_EQ(-300, inv.TimeZoneAt(0).GetStandardOffset());
    const Comp &comp = inv.CompAt(0);
    // Compares addresses, not contents: the component points at the zone object inside its invite,
    // so that pointer is good only as long as the invite is.
    EXPECT_EQ(&inv.TimeZoneAt(0), comp.GetStartDateTimeZone());
    EXPECT_EQ(L"Weekly pairs", std::wstring(comp.GetSubject()));
    EXPECT_TRUE(comp.GetIsOrganizer());
    ASSERT_TRUE(comp.HasOrganizer());
    EXPECT_EQ(L"owner@korvex.test", std::wstring(comp.GetOrganizer().GetEmail()));
    ASSERT_EQ(2, comp.GetNumAttendees());
    EXPECT_EQ(L"cara@korvex.test", std::wstring(comp.GetAttendeeAt(1).GetEmail()));
    EXPECT_EQ(1, comp.GetAlarm().set);
    EXPECT_EQ(15, comp.GetAlarm().minutesBefore);
    EXPECT_EQ(L"Pairing, every other week.", std::wstring(comp.GetDesc()));
    ASSERT_NE(nullptr, inv.GetMimeBuffer());
    EXPECT_NE(std::string::npos, std::string(inv.GetMimeBuffer()).find("Subject: Weekly pairs"));
    EXPECT_EQ(1u, Downloads(InviteUrl(id, inv.GetId())));

    // An invite whose component has no blob is read without a download.
    Appointment *bare = Sample("cal-every-third-day");
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(nullptr, bare->GetDefaultInv().GetMimeBuffer());
    // The text stops after the dash and so names no single invite: no download for any invite of
    // this item may have been made.
    EXPECT_EQ(0u, Downloads("fmt=sync&id=" + std::to_string(m_ids.at("cal-every-third-day")) + "-"));
}

TEST_F(ItemsApptParse, ExceptionsCancelledInstancesExclusionsRepliesAndOrphansComeThrough)
{
    using PS = Mail::Attendee::PartStat;
    SeedSamples();
    Appointment *appt = Sample("cal-series-with-exceptions");
    ASSERT_NE(nullptr, appt);
    ASSERT_TRUE(appt->HasDefaultInv());
    const Comp &series = appt->GetDefaultInv().CompAt(0);
    ASSERT_EQ(2, series.GetNumExcludeNodeRecurIds());
    EXPECT_EQ(L"TZID=America/New_York:20240119T100000", std::wstring(series.GetExcludeNodeRecurIdAt(0)));
    ASSERT_EQ(1, series.GetNumCancelNodeRecurIds());
    EXPECT_EQ(PS::Accepted, series.GetAttendeeAt(0).GetPartStatus().GetPartStatusValue());
    // The moved instance, the cancelled one and the instance a reply made.
    ASSERT_EQ(3, appt->NumExceptions());
    const Mail::Inv &moved = appt->ExceptionAt(0);
    EXPECT_EQ(L"20240112T100000", std::wstring(moved.GetRecurId()));
    // The second attendee declined this one instance, so the answer has to show here, on the
    // exception's own copy of the attendee.
    EXPECT_EQ(PS::Declined, moved.CompAt(0).GetAttendeeAt(1).GetPartStatus().GetPartStatusValue());
    EXPECT_TRUE(appt->ExceptionAt(1).CompAt(0).GetStatus().GetIsCancelled());
    const Mail::Inv &replied = appt->ExceptionAt(2);
    EXPECT_TRUE(replied.IsReply());
    // This instance has no invite of its own, so its times are worked out: 10:00 in New York, five
    // hours behind UTC in February, is 15:00Z, and the end lies one hour later.
    EXPECT_EQ(L"20240209T150000Z", std::wstring(replied.CompAt(0).GetStartDateString()));
    EXPECT_EQ(L"20240209T160000Z", std::wstring(replied.CompAt(0).GetEndDateString()));
    EXPECT_EQ(PS::Tentative, replied.CompAt(0).GetAttendeeAt(1).GetPartStatus().GetPartStatusValue());
    long sequence = 0;
    FILETIME updated{};
    EXPECT_EQ(S_OK, m_handler->GetMaxServerRevision(sequence, updated));
    EXPECT_EQ(5, sequence);
    const long id = m_ids.at("cal-series-with-exceptions");
    // Stops at 2 because the third exception was made from a reply and has no invite on the server
    // to download.
    for (int i = 0; i < 2; ++i) {
        const Mail::Inv &exception = appt->ExceptionAt(i);
        ASSERT_NE(nullptr, exception.GetMimeBuffer());
        EXPECT_NE(std::string::npos, std::string(exception.GetMimeBuffer()).find("RECURRENCE-ID:"));
        EXPECT_EQ(1u, Downloads(InviteUrl(id, exception.GetId())));
    }

    // Instances without their series: there is no default invite to ask for, so code that reads
    // one has to check HasDefaultInv first.
    Appointment *orphan = Sample("cal-orphan-instances");
    ASSERT_NE(nullptr, orphan);
    EXPECT_TRUE(orphan->GetIsOrphan());
    EXPECT_FALSE(orphan->HasDefaultInv());
    ASSERT_EQ(2, orphan->NumExceptions());
    EXPECT_EQ(L"20240310T090000", std::wstring(orphan->ExceptionAt(1).GetRecurId()));
    EXPECT_TRUE(orphan->ExceptionAt(1).CompAt(0).GetIsOrphan());

    Appointment *task = Sample("cal-task-report", true);
    ASSERT_NE(nullptr, task);
    ASSERT_TRUE(task->IsTask());
    const Comp &todo = task->GetDefaultInv().CompAt(0);
    EXPECT_EQ(40, todo.GetPercentComplete());
    EXPECT_EQ(600, todo.GetTotalWork());
    EXPECT_EQ(L"Q1", std::wstring(todo.GetBillingInformation()));
    EXPECT_EQ(1, todo.GetAlarm().set) << "a task keeps its reminder without a next alarm";
    EXPECT_EQ(L"20240314T080000Z", std::wstring(todo.GetAlarm().trigger));
}

TEST_F(ItemsApptParse, AFailedInviteDownloadOnThePrimaryStoreReachesTheCaller)
{
    SeedSamples();
    const long id = m_ids.at("cal-month-end");
    struct Case {
        const char *name;
        int status;
    } cases[] = {{"not found", 404}, {"server failure", 500}};
    // Both failures go through the same handler, so the second case also shows that the first left
    // nothing behind that hinders a new parse.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The path counts on the server giving the invite the number right after its item's, id +
        // 1.
        Inject("\"path\": \"/service/user/~/?" + InviteUrl(id, id + 1) + "\", \"status\": " + std::to_string(c.status));
        bool thrown = false;
        // The two statuses must arrive as different exceptions. A 500 in the first catch fails on
        // its status code, and a 404 that comes as a plain RpcException fails in the second.
        try {
            FetchAndParse(id);
        } catch (const Rpc::FileDownloadFaultException &e) {
            thrown = true;
            EXPECT_EQ(404u, e.StatusCode());
        } catch (const Rpc::RpcException &) {
            thrown = true;
            EXPECT_EQ(500, c.status);
        }
        EXPECT_TRUE(thrown);
        // The appointment itself survives the exception and can still be asked for; only the
        // invite that was being read is gone.
        Appointment *appt = m_handler->CurrentAppointment();
        ASSERT_NE(nullptr, appt);
        EXPECT_FALSE(appt->HasDefaultInv()) << "the invite being read is dropped, not left half-built";
        EXPECT_EQ(nullptr, m_handler->CurrentInvite());
    }
    // The next item parses whole again.
    Appointment *appt = FetchAndParse(id);
    ASSERT_NE(nullptr, appt);
    ASSERT_TRUE(appt->HasDefaultInv());
    EXPECT_NE(nullptr, appt->GetDefaultInv().GetMimeBuffer());
}

TEST_F(ItemsApptParse, AnInviteMimeTextAboveTheBufferLimitIsKeptAsAStream)
{
    // 52428800 bytes are 50 MB. No samples are needed, as the id comes straight from the change
    // that adds the item.
    const long id =
        ChangeIds("[{\"op\": \"add_appointment\", \"subject\": \"Large\", \"start\": \"20240105T100000\", "
                  "\"end\": \"20240105T110000\", \"mime_size\": 52428800}]")
            .at(0);
    Appointment *appt = FetchAndParse(id);
    ASSERT_NE(nullptr, appt);
    ASSERT_TRUE(appt->HasDefaultInv());
    const Mail::Inv &inv = appt->GetDefaultInv();
    // A text is held in one form or the other: here the buffer is null and the stream is set, so a
    // reader of invites has to be ready for both.
    EXPECT_EQ(nullptr, inv.GetMimeBuffer());
    ASSERT_NE(nullptr, inv.GetMimeStream());
    STATSTG stat{};
    // STATFLAG_NONAME leaves the name out, which would otherwise be allocated for the caller to
    // free. The size comes from Stat, without reading the 50 MB.
    ASSERT_EQ(S_OK, inv.GetMimeStream()->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(52428800ULL, stat.cbSize.QuadPart);
    EXPECT_EQ(L"Large", std::wstring(inv.CompAt(0).GetSubject()));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
