// Whole runs through MAPI against the test server, in this process: local changes reaching the
// server, the quota refusal and its notices, maintenance and its box, and a run stopped on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "Context/IStoreContext.h"
#include "LogCapture.h"
#include "NewMailSink.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "RegistrySandbox.h"
#include "OutlookHost.h"
#include "ScriptedUi.h"
#include "StoreHelpers.h"
#include "SyncScenario.h"

namespace Korvex::Test {
namespace {

// Fixture with one client logged on for the whole test. Tests change the mailbox through m_client
// or on the server, run a sync and compare both sides. m_model holds the expected mailbox: changes
// made here go into it through Did, and after changes made on the server it is usually reset to
// the server's snapshot before ExpectInStep.
class SyncEndToEnd : public SyncScenario {
protected:
    void SetUp() override
    {
        SyncScenario::SetUp();
        // A fatal ASSERT in the base SetUp returns only from that function, so it has to be asked
        // for here, or the logon would run on a half-prepared scenario.
        if (!HasFatalFailure()) {
            ASSERT_EQ(S_OK, m_client.Logon(m_profile));
        }
    }
    void TearDown() override
    {
        // The client lets go of the store before the scenario under it is torn down. Tests that
        // logged m_client off themselves come through here too, so this can be a second Logoff.
        m_client.Logoff();
        SyncScenario::TearDown();
    }
    // The messages of the whole inner store whose subject starts with the text, by folder name.
    std::map<std::wstring, size_t> Notices(const std::wstring &subject)
    {
        std::map<std::wstring, size_t> found;
        // A std::function and not auto, because the lambda calls itself through the captured
        // reference.
        std::function<void(IMAPIFolder *)> walk = [&](IMAPIFolder *folder) {
            const std::wstring name = P::Text(folder, PR_DISPLAY_NAME_W);
            for (const std::vector<BYTE> &eid : P::EntryIds(P::Contents(folder, 0).Get())) {
                KvxPlatform::ComPtr<IMessage> m = P::OpenMessage(m_client.InnerStore(), eid, 0);
                // rfind with position 0 matches only at the start, so this is a prefix test.
                // Adding 0 still creates the folder's entry, and folders with the same name in
                // different places share one count.
                found[name] += P::Text(m.Get(), PR_SUBJECT_W).rfind(subject, 0) == 0 ? 1 : 0;
            }
            KvxPlatform::ComPtr<IMAPITable> children;
            if (SUCCEEDED(folder->GetHierarchyTable(0, children.Put()))) {
                for (const std::vector<BYTE> &eid : P::EntryIds(children.Get())) {
                    walk(P::OpenFolder(m_client.InnerStore(), eid).Get());
                }
            }
        };
        KvxPlatform::ComPtr<IMAPIFolder> root = P::OpenFolder(m_client.InnerStore(), std::vector<BYTE>());
        if (root) {
            walk(root.Get());
        }
        // Folders without a match are dropped so that a test can compare the whole map. Otherwise
        // each folder holding only other messages would add a {name, 0} pair to the two entries
        // the quota test expects. erase returns the next iterator, which keeps the loop valid.
        for (auto it = found.begin(); it != found.end();) {
            it = it->second ? std::next(it) : found.erase(it);
        }
        return found;
    }
    // Takes the result of a change that the caller has already made while the arguments were
    // evaluated, and feeds the model the same "F" line that a child process reports. The line
    // always carries the success code, since any other result has already failed the test in the
    // EXPECT.
    void Did(const std::string &op, const std::string &subject, const std::string &argument, HRESULT hr)
    {
        EXPECT_EQ(S_OK, hr) << op << " " << subject;
        m_model.Apply("F " + op + " " + subject + " " + argument + " 00000000");
    }

    // The digests of the plain texts of the messages of a folder of the inner store with the subject.
    std::vector<std::string> Digests(const std::wstring &folder, const std::wstring &subject)
    {
        std::vector<std::string> out;
        KvxPlatform::ComPtr<IMAPIFolder> here = m_client.InnerFolder(folder);
        if (!here) {
            // A missing folder gives an empty list, so a test that expects one digest in the
            // Conflicts folder fails on the comparison and not on a null pointer.
            return out;
        }
        for (const std::vector<BYTE> &eid : P::EntryIds(P::Contents(here.Get(), 0).Get())) {
            KvxPlatform::ComPtr<IMessage> m = P::OpenMessage(m_client.InnerStore(), eid, 0);
            // The whole subject must match here, unlike the prefix in Notices. Each match adds its
            // own digest, so a duplicate message shows up as a second element.
            if (P::Text(m.Get(), PR_SUBJECT_W) == subject) {
                out.push_back(BodyDigest(P::Text(m.Get(), PR_BODY_W)));
            }
        }
        return out;
    }
    // The requests since the one given that fetched the message's content, alone or in a zip.
    size_t Downloads(long id, long since) const
    {
        // Counts fetches, not whether there was one: an id listed in two zip requests adds 2, and
        // the single downloads found in the request log are added on top.
        size_t count = 0;
        for (const std::vector<long> &list : ZipListsSince(since)) {
            count += static_cast<size_t>(std::count(list.begin(), list.end(), id));
        }
        const TestServer::Reply reply = m_server.Control(L"GET", L"/requests?since=" + std::to_wstring(since));
        // The character after the id ends the number. For id 12 the texts are fmt=sync&id=12" and
        // &id=12&, and neither matches a request for 123. As one needs a quote and the other an
        // ampersand after the id, they can't both count the same place.
        for (const std::string &single : {"fmt=sync&id=" + std::to_string(id) + "\"", "&id=" + std::to_string(id) + "&"}) {
            for (size_t at = reply.body.find(single); at != std::string::npos; at = reply.body.find(single, at + 1)) {
                ++count;
            }
        }
        return count;
    }
    long IdOf(const std::string &subject)
    {
        const SnapshotItem *item = Server().Item(subject);
        return item ? item->id : 0;
    }

    SyncClient m_client;
};

TEST_F(SyncEndToEnd, AFreshProfileTakesTheWholeMailboxInItsInitialSyncAndADamagedZipEntryAgain)
{
    // The fixture's client gives way here, because the test makes a new store and logs on to
    // m_profile with a client of its own.
    m_client.Logoff();
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ZipListSize", 3);
    FillSmallMailbox();
    NewStore();
    SyncClient fresh;
    PrepareNewStore(fresh, m_profile);
    ASSERT_FALSE(HasFatalFailure());
    // The first zip answer's last entry comes with a wrong CRC.
    ASSERT_EQ(200u, m_server
                        .Control(L"POST", L"/config",
                                 "{\"zip_fault\": \"crc\", \"zip_fault_account\": \"" + Narrow(m_account) + "\"}")
                        .status);
    // Taken after the store is prepared, so that the zip lists read below are those of the sync
    // under test alone.
    const long since = LastRequest();
    EXPECT_EQ(S_OK, fresh.Sync());
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(fresh.InnerStore());
    ASSERT_NE(nullptr, names);
    EXPECT_EQ(2, P::Long(fresh.InnerStore(), names->GetPropTag(Mapi::NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2)));
    // The ten messages in batches of at most three; the damaged one is fetched once more.
    std::map<long, int> fetched;
    for (const std::vector<long> &list : ZipListsSince(since)) {
        EXPECT_LE(list.size(), 3u);
        for (long id : list) {
            ++fetched[id];
        }
    }
    // Ten ids, exactly one of them seen twice and none more often, make eleven entries in the
    // lists. At three per list that takes at least four zip requests. A whole batch fetched again
    // for its one bad entry would give more than one id a count of 2.
    EXPECT_EQ(10u, fetched.size());
    EXPECT_EQ(1, std::count_if(fetched.begin(), fetched.end(), [](const auto &one) { return one.second == 2; }));
    EXPECT_EQ(0, std::count_if(fetched.begin(), fetched.end(), [](const auto &one) { return one.second > 2; }));
    ExpectInStep(fresh, "after the initial sync");
    const MailboxSnapshot store = StoreSnapshot(fresh.InnerStore());
    // Item gives a pointer that is null for an absent subject, so the ASSERT ends the test before
    // the next line reads through it.
    ASSERT_TRUE(store.Item("Ada Photo"));
    EXPECT_EQ("contact", store.Item("Ada Photo")->kind);
    ASSERT_TRUE(store.Item("note one"));
    EXPECT_EQ("note", store.Item("note one")->kind);
    EXPECT_EQ((std::set<std::string>{"Red"}), store.Item("in-3")->tags);
    fresh.Logoff();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kProductKey, L"ZipListSize");
}

// A first sync sets the base, then one batch on the server adds a mail, flags a second, and
// deletes a third and a folder. A single run must bring all four over, with one download for the
// new mail and none for the flag.
TEST_F(SyncEndToEnd, ADeltaBringsNewMailWithItsNoticeMetadataWithoutADownloadAndDeletions)
{
    Change("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"kept\", \"body\": \"k\"}, "
           "{\"op\": \"add_message\", \"folder\": \"Inbox/E2E-A\", \"subject\": \"dropped\", \"body\": \"d\"}, "
           "{\"op\": \"add_folder\", \"path\": \"/Inbox/Going\"}]");
    ASSERT_EQ(S_OK, m_client.Sync());
    ExpectInStep(m_client, "before");
    NewMailSink sink, innerSink;
    ULONG connection = 0, innerConnection = 0;
    // Without an entry id Advise watches the whole store. Both sinks are connected after the first
    // sync, so the arrival of "kept" is not counted, only that of "arrived".
    ASSERT_EQ(S_OK, m_client.ClientStore()->Advise(0, nullptr, fnevNewMail, &sink, &connection));
    ASSERT_EQ(S_OK, m_client.InnerStore()->Advise(0, nullptr, fnevNewMail, &innerSink, &innerConnection));
    const long kept = IdOf("kept");
    // The ids for the batch are read before it is sent, since the folder is gone from later
    // snapshots. Messages and folders are both deleted by id with the same op.
    const MailboxSnapshot before = Server();
    Change("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"arrived\", \"body\": \"new\", "
           "\"delivered\": true, \"flags\": \"u\"}, {\"op\": \"flags\", \"id\": " + std::to_string(kept) +
           ", \"flags\": \"fu\"}, {\"op\": \"delete\", \"id\": " + std::to_string(IdOf("dropped")) +
           "}, {\"op\": \"delete\", \"id\": " + std::to_string(before.FolderAt("/Inbox/Going")->id) + "}]");
    // These changes were the server's own and did not pass through Did, so the model takes the
    // server's new state as the expected one.
    m_model.Reset(Server());
    const long since = LastRequest();
    ASSERT_EQ(S_OK, m_client.Sync());
    // The notification may come after Sync has returned, so the test waits for it, at most 50
    // times 100 ms, or five seconds. A run without one still ends, and then fails on the count
    // below.
    for (int i = 0; i < 50 && sink.NewMail() == 0; ++i) {
        Sleep(100);
    }
    EXPECT_EQ(1, sink.NewMail());
    EXPECT_EQ(1, innerSink.NewMail());
    m_client.ClientStore()->Unadvise(connection);
    m_client.InnerStore()->Unadvise(innerConnection);
    EXPECT_EQ(0u, Downloads(kept, since)) << "a flag change fetched the content";
    EXPECT_EQ(1u, Downloads(IdOf("arrived"), since));
    const MailboxSnapshot store = StoreSnapshot(m_client.InnerStore());
    ASSERT_TRUE(store.Item("kept"));
    EXPECT_TRUE(store.Item("kept")->flagged);
    EXPECT_FALSE(store.Item("kept")->read);
    EXPECT_FALSE(store.Item("dropped"));
    EXPECT_FALSE(store.FolderAt("/Inbox/Going"));
    ExpectInStep(m_client, "after the delta");
}

// With headers first a new mail comes as its headers; opening it in the client fetches the whole
// message into the same local message.
TEST_F(SyncEndToEnd, AHeadersOnlyMailGetsItsWholeContentWhenTheClientOpensIt)
{
    m_client.Logoff();
    m_accountInfo.headersFirst = true;
    NewStore();
    SyncClient client;
    PrepareNewStore(client, m_profile);
    ASSERT_FALSE(HasFatalFailure());
    // This sync runs before the mail exists, so the mail comes in a later delta and not in the
    // initial sync.
    ASSERT_EQ(S_OK, client.Sync());
    Change("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"headers first\", "
           "\"body\": \"the whole text\"}]");
    ASSERT_EQ(S_OK, client.Sync());
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(client.InnerStore());
    ASSERT_NE(nullptr, names);
    const ULONG headerTag = names->GetPropTag(Mapi::NamedProps::PR_ACCT_FLAG, PT_LONG);
    const ULONG idTag = names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG);
    // Looks the mail up anew by its subject on each call, so the states before and after the
    // opening are read from separately opened objects. Empty when the mail is not there.
    auto local = [&]() {
        KvxPlatform::ComPtr<IMAPIFolder> inbox = client.InnerFolder(L"/Inbox");
        for (const std::vector<BYTE> &eid : P::EntryIds(P::Contents(inbox.Get(), 0).Get())) {
            KvxPlatform::ComPtr<IMessage> m = P::OpenMessage(client.InnerStore(), eid, 0);
            if (P::Text(m.Get(), PR_SUBJECT_W) == L"headers first") {
                return m;
            }
        }
        return KvxPlatform::ComPtr<IMessage>();
    };
    KvxPlatform::ComPtr<IMessage> before = local();
    ASSERT_TRUE(before);
    EXPECT_EQ(1, P::Long(before.Get(), headerTag));
    EXPECT_NE(BodyDigest(L"the whole text"), BodyDigest(P::Text(before.Get(), PR_BODY_W)));
    const long id = P::Long(before.Get(), idTag);
    const std::vector<BYTE> eid = P::EntryIdOf(before.Get());
    // Releases the test's own object before the client opens the mail. What has to be compared
    // later, the id and the entry id, has been copied out above.
    before = {};
    const long since = LastRequest();
    EXPECT_EQ(S_OK, client.Open(L"headers first"));
    KvxPlatform::ComPtr<IMessage> after = local();
    ASSERT_TRUE(after);
    // An unchanged entry id shows that the content was filled into the existing message. Deleting
    // it and creating a new one would give another entry id, even with the same subject and server
    // id.
    EXPECT_EQ(eid, P::EntryIdOf(after.Get()));
    EXPECT_EQ(id, P::Long(after.Get(), idTag));
    EXPECT_NE(1, P::Long(after.Get(), headerTag));
    EXPECT_EQ(BodyDigest(L"the whole text"), BodyDigest(P::Text(after.Get(), PR_BODY_W)));
    EXPECT_EQ(1u, Downloads(id, since));
    after = {};
    m_model.Reset(Server());
    ExpectInStep(client, "after the whole message came");
    client.Logoff();
}

// The same message edited here and on the server: the conflict goes by the ages of the two changes,
// each on its own clock (the server's set through its md), and the losing version is kept in the
// Conflicts folder; the store and the server end equal.
TEST_F(SyncEndToEnd, ContentEditedOnBothSidesGoesByTheAgesAndTheLoserIsKeptInTheConflictsFolder)
{
    struct Case {
        const char *subject;
        long long serverAge;  // seconds the server's change is older than its answer
        bool serverWins;
    };
    const Case cases[] = {
        {"server newer", -3600, true},
        {"local newer", 3600, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        const std::wstring subject(c.subject, c.subject + strlen(c.subject));
        Change("[{\"op\": \"add_message\", \"folder\": \"Inbox\", \"subject\": \"" + std::string(c.subject) +
               "\", \"body\": \"first text\"}]");
        ASSERT_EQ(S_OK, m_client.Sync());
        const long id = IdOf(c.subject);
        ASSERT_EQ(S_OK, m_client.SetBody(subject, L"local text"));
        // Proves that the local edit is on record and still unsent before the server's copy
        // changes. Without it the next run would see a change on one side only, and no conflict.
        ASSERT_EQ(1u, m_client.ChangeRecords());
        // The local edit has just been made, so the sign of the age decides the winner. An age of
        // -3600 gives an md one hour ahead of now and the server wins; 3600 gives one an hour back
        // and the local text wins.
        const long long md = static_cast<long long>(time(nullptr)) - c.serverAge;
        Change("[{\"op\": \"replace_mime\", \"id\": " + std::to_string(id) + ", \"subject\": \"" +
               std::string(c.subject) + "\", \"body\": \"server text\", \"md\": " + std::to_string(md) + "}]");
        m_model.Reset(Server());
        // The conflict may need more than one run to settle. The result is the number of runs it
        // took, and not above zero when work was still left.
        const int runs = m_client.SyncUntilQuiet([this] { return Server().token; });
        EXPECT_GT(runs, 0);
        const std::string kept = BodyDigest(c.serverWins ? L"server text" : L"local text");
        const std::string lost = BodyDigest(c.serverWins ? L"local text" : L"server text");
        // Comparing with a list of one checks the text and the count together: a second copy in
        // the Inbox fails as surely as a wrong body.
        EXPECT_EQ(std::vector<std::string>{kept}, Digests(L"/Inbox", subject));
        EXPECT_EQ(std::vector<std::string>{lost}, Digests(L"/Sync Issues/Conflicts", subject));
        const MailboxSnapshot server = Server();
        const SnapshotItem *there = server.Item(c.subject);
        ASSERT_TRUE(there);
        EXPECT_EQ(kept, there->digest);
        // The earlier reset is out of date when the local side wins, because the server's body has
        // since gone from "server text" to "local text". The result was checked by digest above,
        // so the settled state can now be taken as expected.
        m_model.Reset(Server());
        ExpectInStep(m_client, c.subject);
    }
}

TEST_F(SyncEndToEnd, LocalCreatesEditsMovesAndDeletesReachTheServer)
{
    Did("create", "keep", "/Inbox", m_client.CreateMail(L"/Inbox", L"keep", L"kept text\r\nline two"));
    Did("create", "move", "/Inbox", m_client.CreateMail(L"/Inbox", L"move", L"moved text"));
    Did("create", "gone", "/Inbox/E2E-A", m_client.CreateMail(L"/Inbox/E2E-A", L"gone", L"deleted text"));
    Did("folder", "Made", "/Inbox/E2E-A/Made", m_client.CreateFolder(L"/Inbox/E2E-A", L"Made"));
    // Sends the creates first, so that the second round changes items the server already has and
    // does not fold into creates still waiting.
    ASSERT_EQ(S_OK, m_client.Sync());
    ASSERT_TRUE(Server().Item("keep"));
    Did("flag", "keep", "1", m_client.SetFlagged(L"keep", true));
    Did("read", "keep", "0", m_client.SetRead(L"keep", false));
    Did("move", "move", "/Inbox/E2E-A/Made", m_client.Move(L"move", L"/Inbox/E2E-A/Made"));
    Did("delete", "gone", "-", m_client.Delete(L"gone"));
    ASSERT_EQ(S_OK, m_client.Sync());
    const MailboxSnapshot server = Server();
    const SnapshotItem *kept = server.Item("keep");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->flagged);
    EXPECT_FALSE(kept->read);
    // The mail was made with \r\n and the expected digest is taken with \n, so a difference in
    // line ends alone must not fail the test.
    EXPECT_EQ(BodyDigest(L"kept text\nline two"), kept->digest);
    ASSERT_TRUE(server.Item("move"));
    EXPECT_EQ("/Inbox/E2E-A/Made", server.Folder(server.Item("move")->folder)->path);
    EXPECT_FALSE(server.Item("gone"));
    ExpectInStep(m_client, "after the changes");
}

TEST_F(SyncEndToEnd, LocalNotesAndContactsReachTheServerAndTheirEditsRenamesAndDeletesFollow)
{
    Change("[{\"op\": \"add_folder\", \"path\": \"/E2E-Notes\", \"view\": \"document\"}]");
    ASSERT_EQ(S_OK, m_client.Sync());
    Did("create", "note here", "/E2E-Notes", m_client.CreateNote(L"/E2E-Notes", L"note here", L"first words"));
    // A contact is looked up by its full name, so the first name "Cy" and last name "Local" become
    // the subject "Cy Local".
    Did("create", "Cy Local", "/Contacts", m_client.CreateContact(L"/Contacts", L"Cy", L"Local"));
    Did("create", "Dee Gone", "/Contacts", m_client.CreateContact(L"/Contacts", L"Dee", L"Gone"));
    Did("create", "Eve", "/Contacts", m_client.CreateNamedContact(L"/Contacts", L"Eve"));
    ASSERT_EQ(S_OK, m_client.Sync());
    const MailboxSnapshot made = Server();
    ASSERT_TRUE(made.Item("note here"));
    EXPECT_EQ("note", made.Item("note here")->kind);
    ASSERT_TRUE(made.Item("Cy Local"));
    EXPECT_EQ("contact", made.Item("Cy Local")->kind);
    ASSERT_TRUE(made.Item("Eve"));
    ExpectInStep(m_client, "after the creates");
    // Not passed through Did: the new text is checked below, once in the request log and once by
    // the digest on the server.
    ASSERT_EQ(S_OK, m_client.SetBody(L"note here", L"second words"));
    Did("delete", "Dee Gone", "-", m_client.Delete(L"Dee Gone"));
    Did("rename", "Eve", "Eva", m_client.RenameContact(L"Eve", L"Eva"));
    const long since = LastRequest();
    ASSERT_EQ(S_OK, m_client.Sync());
    const TestServer::Reply sent = m_server.Control(L"GET", L"/requests?since=" + std::to_wstring(since));
    EXPECT_NE(std::string::npos, sent.body.find("second words")) << "the note's new text was not sent";
    const MailboxSnapshot edited = Server();
    EXPECT_FALSE(edited.Item("Dee Gone"));
    EXPECT_FALSE(edited.Item("Eve"));
    ASSERT_TRUE(edited.Item("Eva"));
    // The same id under the new name shows that the rename was sent as an edit and not as a delete
    // and a new contact. The note below only has to have a valid id, not the same one.
    EXPECT_EQ(made.Item("Eve")->id, edited.Item("Eva")->id);
    ASSERT_TRUE(edited.Item("note here"));
    EXPECT_GT(edited.Item("note here")->id, 0);
    EXPECT_EQ(BodyDigest(L"second words"), edited.Item("note here")->digest);
    ExpectInStep(m_client, "after the edit and the delete");
}

// Builds the time as UTC with no zone conversion, so Utc(2025, 1, 9, 8) reads back from the server
// as 20250109T080000Z. The 0 after the month is the day of the week, which the conversion ignores.
// A date that doesn't exist leaves the result zero.
FILETIME Utc(WORD year, WORD month, WORD day, WORD hour)
{
    SYSTEMTIME st{year, month, 0, day, hour, 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Calendar items both ways: a single appointment and a weekly series with a moved occurrence come
// from the server and the server's edits of both follow; a single one and a series made here reach
// the server, and so do an edit of the one, a moved occurrence of the other and deletes.
TEST_F(SyncEndToEnd, AppointmentsArriveTheServersEditsFollowAndLocalOnesReachTheServer)
{
    Change("[{\"op\": \"add_folder\", \"path\": \"/E2E-Empty\"}" + AppointmentOps("srv") + "]");
    m_model.Reset(Server());
    ASSERT_EQ(S_OK, m_client.Sync());
    ExpectInStep(m_client, "after the server's appointments");
    MailboxSnapshot store = StoreSnapshot(m_client.InnerStore());
    ASSERT_TRUE(store.Item("srv single"));
    EXPECT_EQ("appointment", store.Item("srv single")->kind);
    EXPECT_EQ("20250107T090000Z", store.Item("srv single")->start);
    ASSERT_TRUE(store.Item("srv weekly"));
    EXPECT_TRUE(store.Item("srv weekly")->recurring);
    EXPECT_EQ(1, store.Item("srv weekly")->exceptions);

    // The single appointment gets a new subject and time under its old id, so the old subject must
    // vanish. The series gets a full new set of invites with two moved occurrences, which takes
    // its exceptions from 1 to 2.
    Change("[{\"op\": \"edit_calendar\", \"id\": " + std::to_string(IdOf("srv single")) +
           ", \"subject\": \"srv single later\", \"start\": \"20250108T150000Z\", \"end\": \"20250108T160000Z\"}, "
           "{\"op\": \"edit_calendar\", \"id\": " + std::to_string(IdOf("srv weekly")) +
           ", \"invites\": " + WeeklyInvites("srv weekly", 2) + "}]");
    m_model.Reset(Server());
    ASSERT_EQ(S_OK, m_client.Sync());
    ExpectInStep(m_client, "after the server's edits");
    store = StoreSnapshot(m_client.InnerStore());
    EXPECT_FALSE(store.Item("srv single"));
    ASSERT_TRUE(store.Item("srv single later"));
    EXPECT_EQ("20250108T150000Z", store.Item("srv single later")->start);
    ASSERT_TRUE(store.Item("srv weekly"));
    EXPECT_EQ(2, store.Item("srv weekly")->exceptions);

    Did("create", "here-single", "/Calendar",
        m_client.CreateAppointment(L"/Calendar", L"here-single", Utc(2025, 1, 9, 8), Utc(2025, 1, 9, 9)));
    // The last argument makes it a weekly series of four: 8, 15, 22 and 29 January at 10:00.
    Did("create", "here-weekly", "/Calendar",
        m_client.CreateAppointment(L"/Calendar", L"here-weekly", Utc(2025, 1, 8, 10), Utc(2025, 1, 8, 11), 4));
    ASSERT_EQ(S_OK, m_client.Sync());
    MailboxSnapshot server = Server();
    ASSERT_TRUE(server.Item("here-single"));
    EXPECT_EQ("appointment", server.Item("here-single")->kind);
    EXPECT_EQ("20250109T080000Z", server.Item("here-single")->start);
    EXPECT_EQ("20250109T090000Z", server.Item("here-single")->end);
    ASSERT_TRUE(server.Item("here-weekly"));
    EXPECT_TRUE(server.Item("here-weekly")->recurring);
    EXPECT_EQ(0, server.Item("here-weekly")->exceptions);
    ExpectInStep(m_client, "after the local creates");

    Did("rename", "here-single", "here-single-moved",
        m_client.EditAppointment(L"here-single", L"here-single-moved", Utc(2025, 1, 10, 12), Utc(2025, 1, 10, 14)));
    // The occurrence is named by its original start: 8 January 10:00 plus one week is 15 January
    // 10:00, the second of the four. It moves to 13:00. The model's argument is the series' new
    // total of exceptions, not a step.
    Did("exceptions", "here-weekly", "1",
        m_client.EditOccurrence(L"here-weekly", Utc(2025, 1, 15, 10), L"here-weekly (moved)", Utc(2025, 1, 15, 13),
                                Utc(2025, 1, 15, 14)));
    ASSERT_EQ(S_OK, m_client.Sync());
    server = Server();
    EXPECT_FALSE(server.Item("here-single"));
    ASSERT_TRUE(server.Item("here-single-moved"));
    EXPECT_EQ("20250110T120000Z", server.Item("here-single-moved")->start);
    ASSERT_TRUE(server.Item("here-weekly"));
    EXPECT_EQ(1, server.Item("here-weekly")->exceptions);
    ExpectInStep(m_client, "after the local edits");

    Did("delete", "here-single-moved", "-", m_client.Delete(L"here-single-moved"));
    ASSERT_EQ(S_OK, m_client.Delete(L"srv weekly"));
    ASSERT_EQ(S_OK, m_client.Sync());
    // Both deletes are checked on the server before the model is reset, because the reset takes
    // over whatever the server holds and would hide an item that stayed.
    server = Server();
    EXPECT_FALSE(server.Item("here-single-moved"));
    EXPECT_FALSE(server.Item("srv weekly"));
    m_model.Reset(server);
    ExpectInStep(m_client, "after the local deletes");
}

// An appointment edited here and, later, on the server, whose fetch gets no HTTP answer: the pull
// gives it up and goes on, and the push holds its local edit back; the next run takes the server's
// edit, which wins by its age, and keeps the local one in the Conflicts folder.
TEST_F(SyncEndToEnd, AnAppointmentWhoseFetchFailsKeepsItsLocalEditForTheRunThatSettlesTheConflict)
{
    Change("[{\"op\": \"add_appointment\", \"invites\": [{\"subject\": \"fetched late\", \"start\": "
           "\"20250210T100000Z\", \"end\": \"20250210T110000Z\"}]}]");
    ASSERT_EQ(S_OK, m_client.Sync());
    const long id = IdOf("fetched late");
    ASSERT_EQ(S_OK,
              m_client.EditAppointment(L"fetched late", L"fetched late", Utc(2025, 2, 11, 12), Utc(2025, 2, 11, 13)));
    ASSERT_EQ(1u, m_client.ChangeRecords());
    // One hour ahead of now, so the server's edit is newer than the local one just made and must
    // win once the conflict is settled.
    const long long newer = static_cast<long long>(time(nullptr)) + 3600;
    Change("[{\"op\": \"edit_calendar\", \"id\": " + std::to_string(id) + ", \"subject\": \"fetched late\", "
           "\"start\": \"20250212T080000Z\", \"end\": \"20250212T090000Z\", \"md\": " + std::to_string(newer) + "}]");
    Inject("\"call\": \"GetAppointmentRequest\", \"raw\": \"HTTP/1.1 garbled\\r\\n\\r\\n\"");
    // The result is not checked; what counts is the state the run leaves. The injection is then
    // cleared so that the next run gets a real answer to its fetch.
    m_client.Sync();
    ClearInjections();
    const MailboxSnapshot faulted = Server();
    ASSERT_TRUE(faulted.Item("fetched late"));
    EXPECT_EQ("20250212T080000Z", faulted.Item("fetched late")->start) << "the local edit went over the server's";
    // The record of the local edit must outlive the failed run, since the next one needs it to see
    // that both sides changed.
    EXPECT_EQ(1u, m_client.ChangeRecords());
    EXPECT_GT(m_client.SyncUntilQuiet([this] { return Server().token; }), 0);
    const MailboxSnapshot server = Server();
    ASSERT_TRUE(server.Item("fetched late"));
    EXPECT_EQ("20250212T080000Z", server.Item("fetched late")->start);
    EXPECT_EQ(1u, Digests(L"/Sync Issues/Conflicts", L"fetched late").size());
    m_model.Reset(server);
    ExpectInStep(m_client, "after the conflict");
}

TEST_F(SyncEndToEnd, AQuotaRefusalLeavesNoticesAndTheItemGoesInTheNextRun)
{
    // No "times" is given and nothing clears the injection before the second run, so the test
    // counts on the first refusal using it up.
    Inject("\"call\": \"AddMsgRequest\", \"fault\": \"mail.QUOTA_EXCEEDED\", \"reason\": \"quota exceeded\"");
    Did("create", "over quota", "/Inbox", m_client.CreateMail(L"/Inbox", L"over quota", L"waits for room"));
    m_client.Sync();
    EXPECT_FALSE(Server().Item("over quota"));
    const std::map<std::wstring, size_t> notices = Notices(L"Server Failure Notice");
    EXPECT_EQ((std::map<std::wstring, size_t>{{L"Inbox", 1}, {L"Server Failures", 1}}), notices);
    // The refused create stays on record, which is what lets the next run send it without any new
    // change by the user.
    EXPECT_EQ(1u, m_client.ChangeRecords());
    EXPECT_EQ(S_OK, m_client.Sync());
    EXPECT_TRUE(Server().Item("over quota"));
    ExpectInStep(m_client, "after the room came back");
}

TEST_F(SyncEndToEnd, MaintenanceShowsOneBoxAndTheNextGoodRunEndsIt)
{
    // The answer is scripted before the first run, which is the one that shows the box.
    m_client.Host().Ui().ExpectMessageBox(L"The server is temporarily unable to sync '", IDOK);
    // Two faults for the two failing runs; the third run finds none left and goes through, which
    // ends the maintenance state.
    Inject("\"call\": \"SyncRequest\", \"fault\": \"account.MAINTENANCE_MODE\", \"times\": 2");
    Did("create", "during maintenance", "/Inbox", m_client.CreateMail(L"/Inbox", L"during maintenance", L"later"));
    EXPECT_TRUE(FAILED(m_client.Sync()));
    EXPECT_TRUE(FAILED(m_client.Sync()));
    EXPECT_TRUE(m_client.Context()->GetMaintenanceMode());
    // Still one box after two failed runs: the second finds maintenance mode already on and stays
    // quiet.
    EXPECT_EQ(1u, m_client.Host().Ui().Requests().size());
    EXPECT_FALSE(Server().Item("during maintenance"));
    EXPECT_EQ(S_OK, m_client.Sync());
    EXPECT_FALSE(m_client.Context()->GetMaintenanceMode());
    ExpectInStep(m_client, "after maintenance");
}

TEST_F(SyncEndToEnd, ARunStoppedOnRequestEndsWithTheAbortLineAndKeepsTheChange)
{
    LogCapture log;
    // The answer is held for four seconds and the stop comes after one, so the request should
    // still be waiting when the stop arrives, with about three seconds to spare.
    Inject("\"call\": \"SyncRequest\", \"delay_ms\": 4000");
    Did("create", "before the stop", "/Inbox", m_client.CreateMail(L"/Inbox", L"before the stop", L"kept"));
    Store::IStoreContext *context = m_client.Context();
    // Sync blocks this thread, so the stop has to come from another. The context pointer is
    // fetched beforehand and captured by value.
    std::thread stopper([context] {
        Sleep(1000);
        context->StopSynchronizing();
    });
    const HRESULT hr = m_client.Sync();
    // Joined before anything is checked, because destroying a std::thread that is still joinable
    // ends the whole process.
    stopper.join();
    EXPECT_TRUE(FAILED(hr));
    std::wstring end;
    for (const Util::LogLine &line : log.Lines()) {
        if (line.toSummary && line.text.rfind(L"StoreSync ", 0) == 0) {
            // Each match overwrites the one before, so the last StoreSync line of the summary
            // remains, the one the run ended with. If there was none the text stays empty and the
            // check below fails.
            end = line.text;
        }
    }
    EXPECT_EQ(0u, end.rfind(L"StoreSync Abort '", 0)) << std::string(end.begin(), end.end());
    // The next logon's runs push what the stopped one left.
    m_client.Logoff();
    Recover("after the stop");
}

}  // namespace
}  // namespace Korvex::Test
