// A run of the synchronizer whose delta sync pulls from the test server: the summary lines of a
// good run, of a request closed under the run and of a reset connection, the token stored only by
// an answer read to its end, and the store's lock seen from a second process.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Rpc/ISequentialStreamImpl.h"
#include "SyncedStoreFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using namespace Sync;

class SynchronizerPull : public SyncedStoreTest {
protected:
    void SetUp() override
    {
        SyncedStoreTest::SetUp();
        m_log = std::make_unique<LogCapture>();
        // Everything but the delta sync stays out of the way.
        Synchronizer::Stages stages;
        stages.isSyncAllowed = [](Synchronizer &) { return true; };
        stages.syncPrefs = [](Synchronizer &) {};
        stages.syncWhiteBlackLists = [](Synchronizer &) {};
        stages.syncPersonas = [](Synchronizer &) {};
        stages.startKeywordsUpdater = [] {};
        Synchronizer::SetTestStages(std::move(stages));
        SPropValue v{};
        v.ulPropTag = Tag(NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2);
        v.Value.i = 2;
        ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
    }
    void TearDown() override
    {
        Synchronizer::SetTestStages(Synchronizer::Stages());
        m_log.reset();
        SyncedStoreTest::TearDown();
    }
    std::wstring EndLine() const
    {
        std::wstring end;
        for (const Util::LogLine &line : m_log->Lines()) {
            if (line.toSummary && line.text.rfind(L"StoreSync ", 0) == 0) {
                end = line.text;
            }
        }
        return end;
    }

    std::unique_ptr<LogCapture> m_log;
};

TEST_F(SynchronizerPull, AGoodRunStoresTheAnswersToken)
{
    EXPECT_EQ(S_OK, m_sync->TrySync());
    EXPECT_EQ(0u, EndLine().rfind(L"StoreSync Success '", 0)) << EndLine();
    const std::wstring stored = StoreToken();
    EXPECT_EQ(ServerToken(), std::string(stored.begin(), stored.end()));
    // A change on the server: the next run asks from the stored token and stores the new one.
    Change("[{\"op\": \"add_tag\", \"name\": \"Later\"}]");
    EXPECT_EQ(S_OK, m_sync->TrySync());
    const std::wstring next = StoreToken();
    EXPECT_EQ(ServerToken(), std::string(next.begin(), next.end()));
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
        return sync.PullServerChanges(connection, nullptr);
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
