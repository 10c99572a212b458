// A run of the synchronizer whose delta sync pulls from the test server: the summary lines of a
// good run, of a request closed under the run and of a reset connection, and the token stored
// only by an answer read to its end.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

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

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
