// Runs of the synchronizer whose delta sync pulls from the test server: the summary lines of a
// good run, of a request closed under the run and of a reset connection, the token stored only by
// an answer read to its end, the requests of a run with and without a local change, the server's
// "more", its faults, an answer that cannot be applied, the messages marked for download, and the
// store's lock seen from a second process.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "DeltaSyncFixture.h"
#include "LogCapture.h"
#include "Mapi/ItemTags.h"
#include "RegistrySandbox.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "SaxHandlers/SyncSAXHandler.h"
#include "SyncedStoreFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;
using SaxHandlers::SyncSAXHandler;

class SynchronizerPull : public DeltaSyncTest {};

TEST_F(SynchronizerPull, WithTheSyncSwitchSetARunSendsNothingAndLeavesTheStoreUnmarked)
{
    // The sequence numbers of this process's requests the server recorded after since.
    auto recorded = [this](long since) {
        const TestServer::Reply reply =
            m_server.Control(L"GET", L"/requests?since=" + std::to_wstring(since) + L"&agent=" + AgentQuery());
        std::vector<long> seqs;
        for (size_t at = reply.body.find("\"seq\": "); at != std::string::npos;
             at = reply.body.find("\"seq\": ", at + 1)) {
            seqs.push_back(std::atol(reply.body.c_str() + at + 7));
        }
        return seqs;
    };
    const ULONG inProgress = Tag(NamedProps::PR_KORVEX_SYNC_INPROGRESS, PT_BOOLEAN);
    SPropTagArray tags{1, {inProgress}};
    StoreP()->DeleteProps(&tags, nullptr);
    const std::vector<long> before = recorded(0);
    const long last = before.empty() ? 0 : before.back();
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"syncDisabled", 1);
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_TRUE(recorded(last).empty());
    EXPECT_EQ(MAPI_E_NOT_FOUND, P::PropError(StoreP(), inProgress));
    EXPECT_TRUE(EndLine().empty()) << EndLine();
    // The switch is what kept the run away: without it the run asks the server.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"syncDisabled");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_FALSE(recorded(last).empty());
}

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

// The answer stops at a message whose download times out; a later message of it carries a newer server
// change that the store has not seen: its local edit waits for the run that applies that change
// (and settles the conflict by the ages), instead of going over it.
TEST_F(SynchronizerPull, ALocalEditOfAnItemTheFailedAnswerNamedWaitsForTheRunThatAppliesIt)
{
    long first = 0;
    long edited = 0;
    ServerMessageHere("Download fails", first);
    const Bytes message = ServerMessageHere("Edited on both sides", edited);
    SyncOnce();
    FlagLocally(message);
    const long long newer = static_cast<long long>(time(nullptr)) + 3600;
    Change("[{\"op\": \"replace_mime\", \"id\": " + std::to_string(first) +
           ", \"subject\": \"Download fails\", \"body\": \"new text\"}, {\"op\": \"flags\", \"id\": " +
           std::to_string(edited) + ", \"flags\": \"u\", \"md\": " + std::to_string(newer) + "}]");
    // The download's answer comes after the client's time-out.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, L"Software\\Korvex\\Connection", L"ReceiveTimeout", 1000);
    Inject("\"path\": \"/service/user/~/?fmt=sync\", \"delay_ms\": 2500, \"times\": 0");
    EXPECT_TRUE(FAILED(m_sync->TrySync()));
    m_synced.ClearInjections();
    EXPECT_EQ("u", ServerFlags(edited));
    EXPECT_EQ(1u, Records());
    // The server's change is newer: it wins, and the local flag goes with the conflict.
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ("u", ServerFlags(edited));
    EXPECT_EQ(0u, Records());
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

TEST_F(SynchronizerPull, APoisonItemFailsOneRunAndTheNextSkipsItAloneAndAdvancesTheToken)
{
    WithoutCrashDumps();
    ASSERT_EQ(S_OK, m_sync->TrySync());
    // Three new messages; the handler crashes on the middle one wherever it meets it.
    const std::string account(m_account.begin(), m_account.end());
    const TestServer::Reply added = m_server.Control(
        L"POST", L"/change",
        "{\"account\": \"" + account + "\", \"ops\": [{\"op\": \"add_message\", \"subject\": \"one\"}, "
        "{\"op\": \"add_message\", \"subject\": \"two\"}, {\"op\": \"add_message\", \"subject\": \"three\"}]}");
    ASSERT_EQ(200u, added.status) << added.body;
    std::vector<long> ids;
    for (size_t at = added.body.find("\"id\": "); at != std::string::npos; at = added.body.find("\"id\": ", at + 1)) {
        ids.push_back(std::atol(added.body.c_str() + at + 6));
    }
    ASSERT_EQ(3u, ids.size()) << added.body;
    const std::wstring before = StoreToken();
    const std::wstring poison = std::to_wstring(ids[1]);
    SyncSAXHandler::SetCrashOnIdForTesting(ids[1]);
    // The counting pass crashes once and the applying pass a second time in a row: the run fails,
    // its token stays, and the item is listed.
    EXPECT_EQ(E_FAIL, m_sync->TrySync());
    EXPECT_EQ(0u, EndLine().rfind(L"StoreSync Fail '", 0)) << EndLine();
    EXPECT_EQ(before, StoreToken());
    m_log->Clear();
    EXPECT_EQ(S_OK, m_sync->TrySync());
    SyncSAXHandler::SetCrashOnIdForTesting(0);
    const std::wstring after = StoreToken();
    EXPECT_EQ(ServerToken(), std::string(after.begin(), after.end()));
    // The failure lines name the poison item alone; the others were counted as changes.
    size_t named = 0;
    size_t others = 0;
    std::wstring counted;
    for (const Util::LogLine &line : m_log->Lines()) {
        if (line.text.find(L"Skipped: ") != std::wstring::npos) {
            (line.text.find(L"item " + poison + L" ms ") != std::wstring::npos ? named : others) += 1;
        }
        if (line.text.find(L"remote change(s) since last sync") != std::wstring::npos) {
            counted = line.text;
        }
    }
    EXPECT_LE(1u, named);
    EXPECT_EQ(0u, others);
    EXPECT_EQ(0u, counted.rfind(L"2 remote change(s)", 0)) << counted;
}

// A second process's logon to the profile: its TrySync while the first process's run holds the
// store's lock answers S_OK within a second, runs no stage after the gate and writes no summary.
KVX_CHILD_ROLE(sync_while_locked)
{
    const std::wstring wide = args.at(0);
    int code = 0;
    {
        LogCapture log;
        SyncedStore synced;
        if (synced.Attach(std::string(wide.begin(), wide.end())) != S_OK) {
            return 10;
        }
        std::vector<std::wstring> ran;
        Synchronizer::Stages stages;
        stages.isSyncAllowed = [&ran](Synchronizer &) {
            ran.push_back(L"gate");
            return true;
        };
        stages.deltaSync = [&ran](Synchronizer &, Rpc::KorvexConnection *) {
            ran.push_back(L"delta");
            return S_OK;
        };
        Synchronizer::SetTestStages(std::move(stages));
        const ULONGLONG start = GetTickCount64();
        const HRESULT hr = synced.Synchronizer()->TrySync();
        const ULONGLONG took = GetTickCount64() - start;
        Synchronizer::SetTestStages(Synchronizer::Stages());
        size_t summaries = 0;
        size_t busy = 0;
        for (const Util::LogLine &line : log.Lines()) {
            summaries += line.toSummary && line.text.rfind(L"StoreSync ", 0) == 0 ? 1 : 0;
            busy += line.text == L"could not get sync lock...some other thread/process is syncing" ? 1 : 0;
        }
        if (hr != S_OK) {
            code = 11;
        } else if (busy != 1) {
            code = 12;
        } else if (ran != std::vector<std::wstring>{L"gate"} || summaries != 0) {
            code = 13;
        } else if (took > 1000) {
            std::fprintf(stderr, "TrySync took %u ms\n", static_cast<unsigned>(took));
            code = 14;
        }
    }
    return code;
}

TEST_F(SynchronizerPull, ASecondProcessSkipsAtOnceWhileADelayedRunHoldsTheLock)
{
    HANDLE pulling = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Synchronizer::Stages stages;
    stages.isSyncAllowed = [](Synchronizer &) { return true; };
    stages.startKeywordsUpdater = [] {};
    stages.syncPrefs = [](Synchronizer &) {};
    stages.syncWhiteBlackLists = [](Synchronizer &) {};
    stages.syncPersonas = [](Synchronizer &) {};
    stages.deltaSync = [pulling](Synchronizer &sync, Rpc::KorvexConnection *connection) {
        SetEvent(pulling);
        int more = 0;
        std::wstring newToken;
        return sync.PullServerChanges(L"", 1, &more, connection, newToken);
    };
    Synchronizer::SetTestStages(std::move(stages));
    Inject("\"call\": \"SyncRequest\", \"delay_ms\": 20000");
    HRESULT held = E_PENDING;
    std::thread run([this, &held] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        held = m_sync->TrySync();
        CoUninitialize();
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pulling, 20000));
    const std::wstring profile = kProfile;
    EXPECT_EQ(0, RunChild("sync_while_locked", {profile}, 60000));
    // The delayed request is closed: the first run ends as an abort.
    m_sync->CloseConnections();
    run.join();
    CloseHandle(pulling);
    EXPECT_EQ(Rpc::E_SYNC_ABORTED, held);
    EXPECT_EQ(0u, EndLine().rfind(L"StoreSync Abort '", 0)) << EndLine();
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
