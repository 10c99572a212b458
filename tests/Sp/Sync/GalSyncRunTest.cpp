// GAL sync runs against the test server: a full run in batches with list members and deletions,
// deltas with deleted ids, the per-process request values, throttled answers and their retries,
// a recommended full resync, the id-map upgrade, member paging that never ends, a stop during the
// batches, and faults.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <string>
#include <vector>

#include "GalSyncFixture.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/Memory.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Sync::GalSynchronizerImpl;


std::string DistributionList(const std::string &id, int members, const std::string &extra = "")
{
    std::string list = "{\"id\": \"" + id + "\", \"tooManyMembers\": true, " + extra + "\"members\": [";
    for (int i = 0; i < members; ++i) {
        list += (i ? ", \"m" : "\"m") + std::to_string(1000 + i) + "@gal.test\"";
    }
    return list + "], \"attrs\": {\"email\": \"" + id + "@gal.test\", \"fullName\": \"List " + id +
           "\", \"objectClass\": [\"korvexDistributionList\"]}}";
}

class GalSyncRun : public GalSyncTest {
protected:
    // The member entry ids of the list stored under the unique id.
    std::vector<SBinary> ListMembers(const std::wstring &uniqueId, ULONG index, LPSPropValue &holder)
    {
        // The returned SBinary values point into the holder's buffer and own nothing. The caller
        // frees the holder with Mapi::Memory::FreeBuffer, and not before it has finished with the
        // vector. An unmapped id leaves the holder null and gives an empty vector.
        ULONG cb = 0;
        BYTE *eid = nullptr;
        holder = nullptr;
        if (!m_context->GetGalIdMapper()->Get(uniqueId, &cb, &eid)) {
            return {};
        }
        // The mapper hands out a buffer the caller must free; copying the id first lets it go
        // before the message is opened.
        Bytes key(eid, eid + cb);
        Mapi::Memory::FreeBuffer(eid);
        ComPtr<IMessage> list = P::OpenMessage(StoreP(), key);
        const ULONG tag = Tag(static_cast<NamedProps::PropIdx>(index), PT_MV_BINARY);
        // A list without the property gives an empty vector, so a wrong member count shows up as a
        // failed comparison and not as a null access.
        if (FAILED(HrGetOneProp(list.Get(), tag, &holder)) || !holder) {
            return {};
        }
        return std::vector<SBinary>(holder->Value.MVbin.lpbin, holder->Value.MVbin.lpbin + holder->Value.MVbin.cValues);
    }
    // Posts a body that names the account and no change to the book, and takes the server's
    // present token from the reply. A run that succeeded must have stored this same token on the
    // folder.
    std::string BookToken()
    {
        const std::string account(m_account.begin(), m_account.end());
        const TestServer::Reply reply = m_server.Control(L"POST", L"/gal", "{\"account\": \"" + account + "\"}");
        Json::Value value;
        Json::Reader().parse(reply.body, value);
        return std::to_string(value["token"].asInt());
    }
    // Plants the token that the next delta run will send, in place of one earned by a run.
    void SetGalToken(const std::wstring &token) { ASSERT_EQ(S_OK, Sync::SetSyncToken(Gal().Get(), token)); }
};

TEST_F(GalSyncRun, AFullRunFetchesContactsInBatchesFillsListsAndRemovesWhatTheServerNoLongerHas)
{
    // 249 generated contacts and one list make 250 entries, which gives batches of 100, 100 and
    // 50. The 230 members of the list need three pages of 100, 100 and 30.
    Book("\"clear\": true, \"generate\": 249, \"entries\": [" + DistributionList("team", 230) + "]");
    // None of these 205 ids is in the server's book, so the deletion pass has to remove them all,
    // in groups of 100, 100 and 5.
    for (int i = 0; i < 205; ++i) {
        LocalContact(L"old" + std::to_wstring(i), 5000 + i, L"old" + std::to_wstring(i) + L"@gal.test");
    }
    // Every answer arrives in small chunks and is parsed as it comes.
    Inject("\"call\": \"SyncGalRequest\", \"chunked\": true, \"chunk_size\": 97, \"times\": 0");
    Inject("\"call\": \"GetContactsRequest\", \"chunked\": true, \"chunk_size\": 509, \"times\": 0");
    // The event must exist before the run starts, since the synchroniser signals an event made by
    // someone else. Manual reset keeps it signalled until the check with a zero wait further down.
    HANDLE completed = CreateEventW(nullptr, TRUE, FALSE, L"Korvex_OLGalSyncCompleted");
    ASSERT_NE(nullptr, completed);
    // A named event that already exists is opened with its old state, so an earlier signal is
    // wiped here.
    ResetEvent(completed);
    Run(TRUE);

    // Each contact asked for is one <cn element in the request body, so counting them gives the
    // size of each batch in the order sent.
    std::vector<size_t> batches;
    for (const Json::Value &call : Calls("GetContactsRequest")) {
        batches.push_back(Occurrences(call["body"].asString(), "<cn "));
    }
    EXPECT_EQ((std::vector<size_t>{100, 100, 50}), batches);
    std::vector<std::string> offsets;
    for (const Json::Value &call : Calls("GetDistributionListMembersRequest")) {
        const std::string body = call["body"].asString();
        // The marker offset=" is 8 characters long, so the number starts at at + 8 and runs up to
        // the next quote. A request without the attribute gives "?", which fails the comparison
        // below instead of throwing.
        const size_t at = body.find("offset=\"");
        offsets.push_back(at == std::string::npos ? "?" : body.substr(at + 8, body.find('"', at + 8) - at - 8));
    }
    EXPECT_EQ((std::vector<std::string>{"0", "100", "200"}), offsets);
    EXPECT_EQ(2u, Logged(L"Deleting 100 contact msgs"));
    EXPECT_EQ(1u, Logged(L"Deleting 5 contact msgs"));
    // 249 generated contacts plus the list; one surviving old contact would make it 251.
    EXPECT_EQ(250u, GalEntryIds().size());
    LPSPropValue members = nullptr;
    LPSPropValue oneOffs = nullptr;
    // A list keeps its members in two parallel properties, entry ids and one-offs, and both must
    // hold all 230 across the three pages. Each call fills its own holder, freed below.
    EXPECT_EQ(230u, ListMembers(L"team", NamedProps::PidLidDistributionListMembers, members).size());
    EXPECT_EQ(230u, ListMembers(L"team", NamedProps::PidLidDistributionListOneOffMembers, oneOffs).size());
    Mapi::Memory::FreeBuffer(members);
    Mapi::Memory::FreeBuffer(oneOffs);
    const std::string token = BookToken();
    // The token is stored at the end of a successful run, so equality here shows that the next
    // delta starts from the book's present state.
    EXPECT_EQ(std::wstring(token.begin(), token.end()), Sync::GetSyncToken(Gal().Get()));
    EXPECT_TRUE(Sync::IsGALInitialSynced(Gal().Get()));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(completed, 0));
    EXPECT_EQ(1u, Logged(L"GalSync Success '" + m_account + L"' MANUAL FULL"));
    EXPECT_FALSE(m_gal->IsStopRequested());
    CloseHandle(completed);
}

TEST_F(GalSyncRun, ADeltaRunAppliesTheChangesAndTheDeletedIdsWithoutADeletionPass)
{
    // The older map is keyed by numbers, so the deleted ids below must be turned into numbers to
    // find their contacts: "acct:123" leads to 123, and "gal:zed" to a hash of "zed" because that
    // part is not numeric.
    UseServerIdMap();
    Book("\"clear\": true, \"entries\": [{\"id\": \"123\", \"attrs\": {\"email\": \"one@gal.test\"}}]");
    Run(TRUE);
    ASSERT_EQ(1u, GalEntryIds().size());
    const std::string token = BookToken();
    // The counts below must cover the delta run alone, and the full run above has already logged
    // its own lines.
    m_log->Clear();
    // Kept under the numbers of its id: 193513288 is the djb2 hash of "zed".
    LocalContact(L"", 193513288, L"zed@gal.test");
    // Id 77 is neither in the server's book nor among the deleted ids. A deletion pass would
    // remove this contact, so its survival shows that a delta run removes just what it is told to.
    LocalContact(L"", 77, L"kept@gal.test");
    Book("\"deleted\": [\"gal:zed\", \"acct:123\"], \"entries\": [{\"id\": \"124\", \"attrs\": {\"email\": "
         "\"two@gal.test\"}}]");
    Run(FALSE);
    std::vector<std::wstring> names;
    for (const Bytes &eid : GalEntryIds()) {
        names.push_back(GalText(eid, PR_DISPLAY_NAME_W));
    }
    ASSERT_EQ(2u, names.size());
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), L"kept@gal.test"));
    EXPECT_EQ(0u, Logged(L"Identifying local GAL contacts"));
    // A delta that was applied must move the stored token on, or the next run would fetch the same
    // changes again.
    EXPECT_NE(std::wstring(token.begin(), token.end()), Sync::GetSyncToken(Gal().Get()));
    EXPECT_EQ(1u, Logged(L"GAL Sync type: DELTA MANUAL"));
}

TEST_F(GalSyncRun, RequestValuesAreConsumedByThePollTimerAndStartAManualRun)
{
    Book("\"clear\": true, \"entries\": [{\"id\": \"a1\", \"attrs\": {\"email\": \"a1@gal.test\"}}]");
    const std::wstring full = L"ForceGalSync_" + GalSynchronizerImpl::ExecutableName();
    const std::wstring delta = L"ForceGalSyncDelta_" + GalSynchronizerImpl::ExecutableName();
    struct Case {
        const char *name;
        bool full, delta;
        const wchar_t *type;
    } cases[] = {{"a full request", true, false, L"GAL Sync type: FULL MANUAL"},
                 {"a delta request", false, true, L"GAL Sync type: DELTA MANUAL"},
                 {"both in one tick: one full run", true, true, L"GAL Sync type: FULL MANUAL"}};
    // The old synchroniser is dropped before the values are written, since its poll timer could
    // take them too early. With both values in place before NewGal, the first tick meets them
    // together.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DropGal();
        m_log->Clear();
        RegistrySandbox::Clean();
        if (c.full) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, full, 1);
        }
        if (c.delta) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, delta, 1);
        }
        NewGal();
        // The run is started by the timer, so there may be no thread handle yet; waiting for the
        // log line first makes sure that WaitForRun finds one.
        ASSERT_TRUE(WaitForLog(L"GALSync completed"));
        WaitForRun();
        EXPECT_EQ(1u, Logged(c.type));
        // The bare prefix matches a run of either type, so a count of one rules out a second run
        // for the delta value.
        EXPECT_EQ(1u, Logged(L"GAL Sync type: "));
        EXPECT_EQ(c.full ? 1u : 0u, Logged(L"User has initiated GAL sync for the process " +
                                           GalSynchronizerImpl::ExecutableName()));
        EXPECT_EQ(c.full && c.delta ? 1u : 0u, Logged(L"Delta request ignored."));
        for (const std::wstring &name : {full, delta}) {
            // 7 marks a value that was not read. A consumed request stays in the registry as 0 and
            // is not deleted, and the ignored delta value is set to 0 as well.
            DWORD value = 7;
            DWORD size = sizeof(value);
            const bool set = (name == full && c.full) || (name == delta && c.delta);
            EXPECT_EQ(set ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND,
                      RegGetValueW(HKEY_CURRENT_USER, kProductKey, name.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                                   &size));
            EXPECT_EQ(set ? 0u : 7u, value);
        }
    }
}

TEST_F(GalSyncRun, ThrottledAnswersAreRetriedByThePollTimerAfterTheTableDelaysWithoutAPrompt)
{
    // With 0 the user is never asked, however many answers are throttled.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalSyncThrottleWarnAfter", 0);
    Book("\"clear\": true, \"entries\": [{\"id\": \"a1\", \"attrs\": {\"email\": \"a1@gal.test\"}}]");
    // The next five answers are throttled, so the sixth attempt is the first that can succeed. The
    // delays add up to 30 + 60 + 120 + 480 + 960 = 1650 "seconds", which at 1 ms each take under
    // two seconds.
    Steer("\"gal_throttled_next\": 5");
    ScriptedUi ui;
    NewGal();
    ASSERT_TRUE(Start(TRUE, FALSE, FALSE));
    ASSERT_TRUE(WaitForLog(L"GALSync completed", 1, 60000));
    WaitForRun();
    std::vector<std::wstring> scheduled;
    for (const Util::LogLine &line : m_log->Lines()) {
        // rfind with position 0 can match at the very start of the line and nowhere else, so it
        // works as a prefix test.
        if (line.text.rfind(L"Scheduling ", 0) == 0) {
            scheduled.push_back(line.text);
        }
    }
    EXPECT_EQ((std::vector<std::wstring>{L"Scheduling FULL retry in 30 secs", L"Scheduling FULL retry in 60 secs",
                                         L"Scheduling FULL retry in 120 secs", L"Scheduling FULL retry in 480 secs",
                                         L"Scheduling FULL retry in 960 secs"}),
              scheduled);
    EXPECT_EQ(5u, Logged(L"Retrying previously throttled sync"));
    EXPECT_EQ(5u, Logged(L"THROTTLE-RETRY"));
    EXPECT_EQ(1u, Logged(L"Previously throttled full sync now complete"));
    EXPECT_TRUE(ui.Requests().empty());
    // Success clears the count, so a later throttled answer would begin at the first delay again.
    EXPECT_EQ(0u, Impl().GetThrottleState().count);
    EXPECT_TRUE(Sync::IsGALInitialSynced(Gal().Get()));
}

TEST_F(GalSyncRun, ARecommendedFullResyncAsksOnceAndYesStartsAFullManualRun)
{
    Book("\"clear\": true, \"entries\": [{\"id\": \"a1\", \"attrs\": {\"email\": \"a1@gal.test\"}}]");
    Run(TRUE);
    Steer("\"gal_full_sync_recommended_next\": 1");
    // The first run has already logged "GAL Sync type: FULL MANUAL"; without clearing, the wait
    // for the resync below would end at once.
    m_log->Clear();
    ScriptedUi ui;
    ui.ExpectMessageBox(Util::GetLocalizedString(L"MBOX_SHOULD_RESET_GAL"), IDYES);
    // Neither full nor manual: the answer recommends a resync, the box gets Yes, and the run
    // writes a request value instead of starting the full run itself.
    Run(FALSE, FALSE);
    EXPECT_EQ(1u, Logged(L"GAL resync option selected."));
    // The request value this process wrote is found by the poll timer.
    ASSERT_TRUE(WaitForLog(L"GAL Sync type: FULL MANUAL"));
    ASSERT_TRUE(WaitForLog(L"Completed recommended GAL resync."));
    WaitForRun();
    ASSERT_EQ(1u, ui.Requests().size());
    EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING), ui.Requests()[0].type);
    EXPECT_EQ(std::wstring(Util::GetLocalizedString(L"MBOX_CAPTION_RESET_RECOMMENDED")), ui.Requests()[0].caption);
    // The flag is held per process and must fall once the recommended resync is complete, or later
    // runs would still count as part of it.
    EXPECT_FALSE(GalSynchronizerImpl::GetProcessFlags().userRequestedResync);
}

TEST_F(GalSyncRun, TheUpgradeToUniqueIdsIsOfferedOncePerProcessAndNoKeepsTheServerIdMap)
{
    Book("\"clear\": true, \"entries\": [{\"id\": \"a1\", \"attrs\": {\"email\": \"a1@gal.test\"}}]");
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        // The record of having asked belongs to the process, so without a reset the second answer
        // would never be asked for.
        GalSynchronizerImpl::ResetProcessFlags();
        UseServerIdMap();
        // UseServerIdMap leaves the store's state at done, where no upgrade is offered; 0 makes
        // the run offer it.
        ASSERT_EQ(S_OK, Sync::SetGalIdState(StoreP(), 0));
        LocalContact(L"", 555, L"old@gal.test");
        ScriptedUi ui;
        ui.ExpectMessageBox(Util::GetLocalizedString(L"MBOX_SHOULD_UPGRADE_GAL"), answer);
        Run(FALSE);
        ASSERT_EQ(1u, ui.Requests().size());
        const bool upgraded = answer == IDYES;
        EXPECT_EQ(upgraded ? Mapi::IdMapper::IMT_GAL_USING_REFS : Mapi::IdMapper::IMT_GAL_USING_KOR_IDS,
                  m_context->GetGalIdMapper()->GetType());
        // Yes moves the state to 2 along with the new kind of map. No leaves it at 0, so just the
        // process flag keeps the next run from asking.
        EXPECT_EQ(upgraded ? 2 : 0, Sync::GetGalIdState(StoreP()));
        // An upgrade empties the folder and makes the run full; without one the old contact stays.
        std::vector<std::wstring> names;
        for (const Bytes &eid : GalEntryIds()) {
            names.push_back(GalText(eid, PR_DISPLAY_NAME_W));
        }
        EXPECT_EQ(upgraded ? 0 : 1, std::count(names.begin(), names.end(), L"old@gal.test"));
        // Once asked, the process does not ask again.
        if (!upgraded) {
            Run(FALSE);
            EXPECT_EQ(1u, ui.Requests().size());
        }
        // The store is shared by both passes. The synchroniser goes first so that no run touches
        // the folder while it is emptied, and the token is cleared so that the Yes pass does not
        // start from the No pass's state.
        DropGal();
        for (const Bytes &eid : GalEntryIds()) {
            SBinary bin = Bin(eid);
            ENTRYLIST list{1, &bin};
            Gal()->DeleteMessages(&list, 0, nullptr, 0);
        }
        ASSERT_EQ(S_OK, Sync::SetSyncToken(Gal().Get(), L""));
    }
}

TEST_F(GalSyncRun, MemberPagesThatSayMoreForeverEndWithWhatTheyGave)
{
    // A pageCap of 0 is the value TearDown restores. With 100 members a page, 150 members end on
    // the third page, which adds nobody; the endless list stops at the cap of 3 with 300; and
    // without a "more" attribute the first page's 100 are all that is kept.
    struct Case {
        const char *name;
        std::string list;
        unsigned pageCap;
        size_t pages;
        size_t members;
    } cases[] = {
        {"more on a page that adds nobody", DistributionList("rep", 150, "\"more_always\": true, "), 0, 3, 150},
        {"more with new members on every page", "{\"id\": \"all\", \"tooManyMembers\": true, \"endless\": true, "
                                                "\"attrs\": {\"email\": \"all@gal.test\", \"objectClass\": "
                                                "[\"korvexDistributionList\"]}}",
         3, 3, 300},
        {"no more attribute: one page", DistributionList("one", 150, "\"no_more\": true, "), 0, 1, 100},
        {"padded member texts", DistributionList("pad", 3, "\"pad_members\": true, "), 0, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DropGal();
        // A new script starts the record of requests afresh, so that the page count covers this
        // case alone.
        m_script = std::make_unique<ServerScript>();
        GalSynchronizerImpl::SetMaxMemberPagesForTesting(c.pageCap);
        Book("\"clear\": true, \"entries\": [" + c.list + "]");
        Run(TRUE);
        EXPECT_EQ(c.pages, Calls("GetDistributionListMembersRequest").size());
        // Each list text begins with {"id": ", which is 8 characters, so the id lies between
        // offset 8 and the next quote.
        const std::string id = c.list.substr(8, c.list.find('"', 8) - 8);
        LPSPropValue holder = nullptr;
        const std::vector<SBinary> members =
            ListMembers(std::wstring(id.begin(), id.end()), NamedProps::PidLidDistributionListOneOffMembers, holder);
        EXPECT_EQ(c.members, members.size());
        // Every one-off carries the address alone.
        for (const SBinary &member : members) {
            // Reads the raw one-off as UTF-16 units to look for padding; a line break or space
            // from the server's member text would show up here.
            const std::wstring bytes(reinterpret_cast<const wchar_t *>(member.lpb), member.cb / sizeof(wchar_t));
            EXPECT_EQ(std::wstring::npos, bytes.find(L'\n'));
            EXPECT_EQ(std::wstring::npos, bytes.find(L' '));
        }
        Mapi::Memory::FreeBuffer(holder);
    }
}

TEST_F(GalSyncRun, AStopDuringTheBatchesKeepsTheTokenAndEndsTheStop)
{
    // 120 contacts need two batches, so the stop falls while there is still work to do. The answer
    // held back for 5 seconds leaves time to stop during the wait.
    Book("\"clear\": true, \"generate\": 120");
    Inject("\"call\": \"GetContactsRequest\", \"delay_ms\": 5000");
    NewGal();
    ASSERT_TRUE(Start(TRUE, TRUE, FALSE));
    ASSERT_TRUE(WaitForLog(L"Requesting batch of contacts 0 to 99"));
    // The line is logged before the request goes out; the pause lets the worker get into the
    // request, so that the stop cuts off the transfer.
    Sleep(200);
    m_gal->StopGalSync();
    WaitForRun();
    EXPECT_EQ(1u, Logged(L"StreamException: 8F0C0001"));
    EXPECT_EQ(1u, Logged(L"GalSync Fail"));
    // With no token stored the next run cannot mistake the half-filled folder for a synchronised
    // one. The end of the run also takes back the stop, and the deletion pass is never reached.
    EXPECT_EQ(L"", Sync::GetSyncToken(Gal().Get()));
    EXPECT_FALSE(Sync::IsGALInitialSynced(Gal().Get()));
    EXPECT_FALSE(m_gal->IsStopRequested());
    EXPECT_EQ(0u, Logged(L"Identifying local GAL contacts"));
}

// The row hook captures nothing, so it reaches the synchroniser through this pointer, which it
// reads on the worker thread.
Sync::GalSynchronizer *volatile g_stopping = nullptr;

TEST_F(GalSyncRun, AStopDuringTheDeletionPassStillDeletesWhatItCollectedAndStoresNoToken)
{
    Book("\"clear\": true, \"entries\": [{\"id\": \"a1\", \"attrs\": {\"email\": \"a1@gal.test\"}}]");
    for (int i = 0; i < 300; ++i) {
        LocalContact(L"old" + std::to_wstring(i), 0, L"old@gal.test");
    }
    // Run keeps a synchroniser that already exists, so the one stored here is the one the hook
    // stops.
    g_stopping = NewGal();
    GalSynchronizerImpl::SetDeletionRowHookForTesting([](ULONG row) {
        if (row == 120) {
            g_stopping->StopGalSync();
        }
    });
    Run(TRUE);
    GalSynchronizerImpl::SetDeletionRowHookForTesting(nullptr);
    // 300 old contacts and the fetched a1 make 301 before the pass. The stop comes at row 120,
    // after one full group of 100; rows 0 to 120 are 121 at most, hence the range from 100 to 121.
    const size_t deleted = 301 - GalEntryIds().size();
    EXPECT_GE(deleted, 100u);
    EXPECT_LE(deleted, 121u);
    EXPECT_EQ(1u, Logged(L"contact(s) have been deleted on the server since last GAL resync."));
    EXPECT_EQ(L"", Sync::GetSyncToken(Gal().Get()));
    EXPECT_FALSE(Sync::IsGALInitialSynced(Gal().Get()));
    EXPECT_FALSE(m_gal->IsStopRequested());
}

TEST_F(GalSyncRun, FaultsAndErrorPagesEndTheRunWithTheTokenKept)
{
    struct Case {
        const char *name;
        std::string inject;  // none: a token the server does not know
        const wchar_t *logged;
    } cases[] = {
        {"a SOAP fault of the SyncGal answer", "", L"Exiting sync thread because of no real sync response present"},
        {"an error page", "\"call\": \"SyncGalRequest\", \"status\": 503", L"Aborting GalSync because cert not trusted"},
    };
    Book("\"clear\": true, \"entries\": [{\"id\": \"a1\", \"attrs\": {\"email\": \"a1@gal.test\"}}]");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log->Clear();
        // The server does not know token 9999 and answers with a fault. The error page case
        // replaces it with 1, so that the injected status 503 is the cause of its failure.
        SetGalToken(L"9999");
        if (!c.inject.empty()) {
            SetGalToken(L"1");
            Inject(c.inject);
        }
        Run(FALSE);
        EXPECT_EQ(1u, Logged(c.logged));
        EXPECT_EQ(1u, Logged(L"GAL Sync type: DELTA"));
        // A failed run must leave the token as it found it, so the next delta asks for the same
        // changes again. The folder stays empty because neither answer led to fetching a1.
        EXPECT_EQ(c.inject.empty() ? L"9999" : L"1", Sync::GetSyncToken(Gal().Get()));
        EXPECT_TRUE(GalEntryIds().empty());
    }
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
