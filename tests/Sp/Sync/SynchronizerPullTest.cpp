// Runs of the synchronizer whose delta sync pulls from the test server: the summary lines of a
// good run, of a request closed under the run and of a reset connection, the token stored only by
// an answer read to its end, the requests of a run with and without a local change, the server's
// "more", its faults, an answer that cannot be applied, and the messages marked for download.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <thread>

#include "DeltaSyncFixture.h"
#include "Mapi/ItemTags.h"
#include "Rpc/ISequentialStreamImpl.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

class SynchronizerPull : public DeltaSyncTest {};

TEST_F(SynchronizerPull, AGoodRunStoresTheAnswersToken)
{
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(Succeeded()) << EndLine();
    const std::wstring stored = StoreToken();
    EXPECT_EQ(ServerToken(), Narrow(stored));
    // A change on the server: the next run asks from the stored token and stores the new one.
    Change("[{\"op\": \"add_tag\", \"name\": \"Later\"}]");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::wstring next = StoreToken();
    EXPECT_EQ(ServerToken(), Narrow(next));
    EXPECT_NE(stored, next);
}

TEST_F(SynchronizerPull, TheSummaryTellsAbortsFromFailures)
{
    struct Case {
        const char *injection;
        bool closeRequest;
        HRESULT result;
        const wchar_t *end;
    } cases[] = {
        {"\"call\": \"SyncRequest\", \"reset\": true", false, E_FAIL, L"StoreSync Fail '"},
        {"\"call\": \"SyncRequest\", \"truncate_after\": 100", false, E_FAIL, L"StoreSync Fail '"},
        {"\"call\": \"SyncRequest\", \"delay_ms\": 3000", true, Rpc::E_SYNC_ABORTED, L"StoreSync Abort '"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.injection);
        const std::wstring before = StoreToken();
        Inject(c.injection);
        std::thread closer;
        if (c.closeRequest) {
            closer = std::thread([this] {
                Sleep(700);
                m_sync->CloseConnections();
            });
        }
        EXPECT_EQ(c.result, m_sync->TrySync());
        if (closer.joinable()) {
            closer.join();
        }
        EXPECT_EQ(0u, EndLine().rfind(c.end, 0)) << EndLine();
        EXPECT_EQ(before, StoreToken());
    }
}

TEST_F(SynchronizerPull, WithoutALocalChangeARunMakesOneSyncRequestWithTheStoredToken)
{
    SyncOnce();
    const std::string stored = Narrow(StoreToken());
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<Json::Value> pulls = Calls("SyncRequest");
    ASSERT_EQ(1u, pulls.size());
    EXPECT_EQ(stored, TokenOf(pulls[0]));
}

TEST_F(SynchronizerPull, ALocalEditIsPushedAndPulledBackFromTheFirstAnswersToken)
{
    long id = 0;
    const Bytes message = ServerMessageHere("Edit me", id);
    SyncOnce();
    const std::string stored = Narrow(StoreToken());
    FlagLocally(message);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<Json::Value> pulls = Calls("SyncRequest");
    ASSERT_EQ(2u, pulls.size());
    EXPECT_EQ(stored, TokenOf(pulls[0]));
    // Nothing changed on the server before the first pull: its answer's token is the stored one.
    EXPECT_EQ(stored, TokenOf(pulls[1]));
    EXPECT_NE(std::string::npos, ServerFlags(id).find('f'));
    EXPECT_EQ(0u, Records());
    EXPECT_EQ(ServerToken(), Narrow(StoreToken()));
}

TEST_F(SynchronizerPull, OnlyAMoreThatMovesTheTokenOnQueuesAFurtherSync)
{
    Account("\"moreForever\": true");
    const std::wstring queued = L"Delta sync: more server data available -- initiating another delta sync request";
    const std::wstring stuck = L"server reports more without progress";
    // The first run asks without a token and gets the mailbox's: progress, one further sync.
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(1u, m_log->Count(Util::LogBits::General, queued));
    EXPECT_EQ(0u, m_log->Count(Util::LogBits::Warning, stuck));
    // Then the server answers with the token it was asked with: no further sync, a warning.
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(1u, m_log->Count(Util::LogBits::General, queued));
    EXPECT_EQ(1u, m_log->Count(Util::LogBits::Warning, stuck));
}

TEST_F(SynchronizerPull, ATokenTooOldShowsOneBoxInTheProcessAndTheRunGoesOn)
{
    SyncOnce();
    Inject("\"call\": \"SyncRequest\", \"fault\": \"mail.MUST_RESYNC\", \"reason\": \"too old\", \"times\": 0");
    m_ui->ExpectMessageBox(L"too far out of date", IDOK);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    // Another store of the process meets the same fault: no second box.
    const Mapi::ProfileParams params = ServerParams();
    NewSynchronizer(&params);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<Util::UiRequest> boxes = m_ui->Requests();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Unsynchronized", boxes[0].caption);
    EXPECT_NE(std::wstring::npos, boxes[0].text.find(L"\r\n"));
    EXPECT_EQ(2u, Calls("SyncRequest").size());
}

TEST_F(SynchronizerPull, AnAnswerThatCannotBeAppliedLetsThePushRunButFailsTheRun)
{
    long id = 0;
    const Bytes message = ServerMessageHere("Still pushed", id);
    SyncOnce();
    const std::wstring stored = StoreToken();
    FlagLocally(message);
    Inject("\"call\": \"SyncRequest\", \"insert_xml\": \"<m id=\\\"1\\\"\", \"times\": 2");
    EXPECT_TRUE(FAILED(m_sync->TrySync()));
    EXPECT_EQ(0u, EndLine().rfind(L"StoreSync Fail '", 0)) << EndLine();
    EXPECT_NE(std::string::npos, ServerFlags(id).find('f'));
    EXPECT_EQ(stored, StoreToken());
    // The next run applies the server's changes.
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(Succeeded()) << EndLine();
    EXPECT_EQ(ServerToken(), Narrow(StoreToken()));
}

TEST_F(SynchronizerPull, AFaultedFirstPullHandsTheSecondPullTheTokenItWasGiven)
{
    long id = 0;
    const Bytes message = ServerMessageHere("Pull after a fault", id);
    SyncOnce();
    const std::string stored = Narrow(StoreToken());
    FlagLocally(message);
    Inject("\"call\": \"SyncRequest\", \"fault\": \"service.FAILURE\", \"reason\": \"busy\"");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::vector<Json::Value> pulls = Calls("SyncRequest");
    ASSERT_EQ(2u, pulls.size());
    EXPECT_EQ(stored, TokenOf(pulls[0]));
    EXPECT_EQ(stored, TokenOf(pulls[1]));
    EXPECT_EQ(ServerToken(), Narrow(StoreToken()));
}

TEST_F(SynchronizerPull, MessagesMarkedForDownloadJoinTheAnswerAndTheSearchStopsWhenNoneAreLeft)
{
    long id = 0;
    const Bytes message = ServerMessageHere("Marked", id);
    SyncOnce();
    // That run found nothing to download and stopped searching; a user marks a message again.
    EXPECT_TRUE(m_sync->CanSkipPendingDownloadsSearch());
    m_sync->SetSkipPendingDownloadsSearch(false);
    ComPtr<IMessage> opened = P::OpenMessage(StoreP(), message);
    SPropValue status{};
    status.ulPropTag = PR_MSG_STATUS;
    status.Value.l = MSGSTATUS_REMOTE_DOWNLOAD;
    ASSERT_EQ(S_OK, opened->SetProps(1, &status, nullptr));
    ASSERT_EQ(S_OK, opened->SaveChanges(KEEP_OPEN_READWRITE));
    opened = ComPtr<IMessage>();
    m_log->Clear();
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(1u, m_log->Count(Util::LogBits::General, L"1 remote change(s) since last sync"));
    EXPECT_FALSE(m_sync->CanSkipPendingDownloadsSearch());
    // Without a marked message the search finds nothing and is skipped from then on.
    opened = P::OpenMessage(StoreP(), message);
    status.Value.l = 0;
    ASSERT_EQ(S_OK, opened->SetProps(1, &status, nullptr));
    ASSERT_EQ(S_OK, opened->SaveChanges(KEEP_OPEN_READWRITE));
    opened = ComPtr<IMessage>();
    m_log->Clear();
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(1u, m_log->Count(Util::LogBits::General, L"0 remote change(s) since last sync"));
    EXPECT_TRUE(m_sync->CanSkipPendingDownloadsSearch());
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
