// The GAL synchroniser without a server: the throttle-retry schedule and its prompt, the request
// values of the log settings program, the completion event, the delta period kept per user, the
// stop and offline rules, and a timer tick that drops the last reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "Account/StubCallLog.h"
#include "ChangeStoreFixture.h"
#include "ChildProcess.h"
#include "Locale/KorvexLocale.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "Rpc/ConnectionMgr.h"
#include "ScriptedUi.h"
#include "SupportDouble.h"
#include "SynchronizerFixture.h"
#include "Sync/GalSynchronizer.h"
#include "Sync/GalSynchronizerImpl.h"

namespace Korvex::Test::ChangeTracking {
namespace {

using Sync::GalSynchronizer;
using Sync::GalSynchronizerImpl;


// Drives the synchroniser through direct calls and its own timers, and judges it by the log, the
// registry and the thread handle, which stays null as long as no run was started.
class GalSynchronizerTest : public ChangeStoreTest {
protected:
    void SetUp() override
    {
        ChangeStoreTest::SetUp();
        KeepStoreSupport(m_pst, StoreP());
        m_context->StopSynchronizing();
        m_log = std::make_unique<LogCapture>();
        // The flags are static and outlive a test, so a prompt or request seen in an earlier case
        // would otherwise change this one.
        GalSynchronizerImpl::ResetProcessFlags();
        GalSynchronizer::Timing fast;
        fast.deltaFirstMs = 20;
        fast.pollFirstMs = 10;
        fast.pollPeriodMs = 10;
        fast.secondMs = 1;
        fast.promptTimeoutMs = 10;
        // SetTiming returns the timing it replaces, which TearDown puts back. A case that needs
        // another timing sets it before Make, so that the timers start with it.
        m_timing = GalSynchronizer::SetTiming(fast);
    }
    void TearDown() override
    {
        // The synchroniser goes first: its timers may still call the hook and write to the log,
        // both of which are taken away below.
        Drop();
        GalSynchronizer::SetTickHookForTesting(nullptr);
        GalSynchronizer::SetTiming(m_timing);
        m_log.reset();
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        ChangeStoreTest::TearDown();
    }
    GalSynchronizer *Make()
    {
        Drop();
        m_gal = new GalSynchronizer(StoreP());
        // The reference held by the test, given back in Drop. Without it a timer tick could
        // release the last one while m_gal still points to the object.
        m_gal->AddRef();
        // A server that no case reaches: the connection exists and the timers run.
        Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        params.wsProfileName = kProfile;
        params.wsServerName = L"127.0.0.1";
        params.nServerPort = 9;
        params.nProxySelection = 1;
        m_gal->InitGalSync(params);
        return m_gal;
    }
    void Drop()
    {
        if (m_gal) {
            // Shutdown comes before the release, so the timers and any worker are told to end
            // while the object is certain to exist.
            m_gal->RequestShutdown();
            m_gal->Release();
            m_gal = nullptr;
        }
    }
    // The delays of the retries scheduled so far, as logged.
    std::vector<std::wstring> Scheduled()
    {
        std::vector<std::wstring> out;
        for (const Util::LogLine &line : m_log->Lines()) {
            if (line.text.rfind(L"Scheduling ", 0) == 0) {
                // "Scheduling " is 11 characters, so "Scheduling DELTA retry in 30 secs" becomes
                // "DELTA retry in 30 secs".
                out.push_back(line.text.substr(11));
            }
        }
        return out;
    }
    size_t Logged(const std::wstring &fragment) const { return m_log->Count(Util::LogBits::General, fragment); }
    static std::wstring RequestName(const wchar_t *prefix) { return prefix + GalSynchronizerImpl::ExecutableName(); }
    static bool ReadValue(const std::wstring &name, DWORD &type, std::vector<BYTE> &data)
    {
        // Accepts any type, so a case can check that a foreign value kept its type and bytes. A
        // value over 16 bytes does not fit and is reported as not read.
        data.assign(16, 0);
        DWORD size = static_cast<DWORD>(data.size());
        if (RegGetValueW(HKEY_CURRENT_USER, kProductKey, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(),
                         &size) != ERROR_SUCCESS) {
            return false;
        }
        data.resize(size);
        return true;
    }
    static void WriteValue(const std::wstring &name, DWORD type, const std::vector<BYTE> &data)
    {
        HKEY key = nullptr;
        // A failed assertion returns from this helper alone; the calling test goes on and fails
        // when it reads the value back.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_SET_VALUE,
                                                 nullptr, &key, nullptr));
        RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }

    std::unique_ptr<LogCapture> m_log;
    GalSynchronizer *m_gal = nullptr;
    GalSynchronizer::Timing m_timing;
};

TEST_F(GalSynchronizerTest, ThrottledRunsAreRetriedByTheDelayTableAndTheUserIsAskedAtTheCap)
{
    struct Step {
        int answer;  // the prompt's answer, 0 when none may come
        const wchar_t *scheduled;
    };
    // The table of delays is 30, 60, 120, 480 and 960. With the limit unset the fifth throttled
    // answer asks. After No the retry waits 30 and the count starts over, so the next throttled
    // answer gets 30 again and the one after it 60.
    struct Case {
        const char *name;
        long warnAfter;  // -1: unset (5)
        std::vector<Step> steps;
    } cases[] = {
        {"default: 30, 60, 120, 480 s, then asked; after No it starts at 30 again",
         -1,
         {{0, L"DELTA retry in 30 secs"},
          {0, L"DELTA retry in 60 secs"},
          {0, L"DELTA retry in 120 secs"},
          {0, L"DELTA retry in 480 secs"},
          {IDNO, L"DELTA retry in 30 secs"},
          {0, L"DELTA retry in 30 secs"},
          {0, L"DELTA retry in 60 secs"}}},
        {"0 never asks and caps the table at its fifth delay",
         0,
         {{0, L"DELTA retry in 30 secs"},
          {0, L"DELTA retry in 60 secs"},
          {0, L"DELTA retry in 120 secs"},
          {0, L"DELTA retry in 480 secs"},
          {0, L"DELTA retry in 960 secs"},
          {0, L"DELTA retry in 960 secs"}}},
        {"Yes retries at once, and a chosen retry that is throttled asks again",
         2,
         {{0, L"DELTA retry in 30 secs"}, {IDYES, L"DELTA retry in 0 secs"}, {IDNO, L"DELTA retry in 30 secs"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySandbox::Clean();
        if (c.warnAfter >= 0) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalSyncThrottleWarnAfter",
                                      static_cast<DWORD>(c.warnAfter));
        }
        Make();
        m_log->Clear();
        ScriptedUi ui;
        // The answer must be queued before the call, because the prompt comes up inside
        // HandleThrottledSync. Steps with 0 queue nothing.
        for (const Step &step : c.steps) {
            if (step.answer) {
                ui.ExpectMessageBox(Util::GetLocalizedString(L"MBOX_GALSYNC_THROTTLED"), step.answer);
            }
            m_gal->GetImpl()->HandleThrottledSync(false);
        }
        std::vector<std::wstring> expected;
        for (const Step &step : c.steps) {
            expected.push_back(step.scheduled);
        }
        // Comparing the whole list checks the order and also that each throttled answer scheduled
        // exactly one retry.
        EXPECT_EQ(expected, Scheduled());
        for (const Util::UiRequest &request : ui.Requests()) {
            EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION), request.type);
            EXPECT_EQ(std::wstring(Util::GetLocalizedString(L"MBOX_CAPTION_THROTTLED")), request.caption);
            EXPECT_EQ(10u, request.timeoutMs);
        }
    }
}

TEST_F(GalSynchronizerTest, ARetryIsDueOnceItsTimeHasComeAndThenOnlyAfterTheNextSchedule)
{
    // No poll timer to start the retries here.
    GalSynchronizer::Timing slow = GalSynchronizer::GetTiming();
    // Ten minutes puts the poll timer out of the way. IsThrottleRetryDue uses up a due retry, so a
    // tick could take it before the test asks.
    slow.pollFirstMs = slow.pollPeriodMs = 600000;
    GalSynchronizer::SetTiming(slow);
    GalSynchronizerImpl &impl = *Make()->GetImpl();
    bool full = false;
    EXPECT_FALSE(impl.IsThrottleRetryDue(full));
    // The arguments are the delay, whether the retry is full, and whether the user chose it at the
    // prompt.
    impl.ScheduleThrottleRetry(0, true, false);
    ASSERT_TRUE(impl.IsThrottleRetryDue(full));
    EXPECT_TRUE(full);
    // The first call that returned true has taken the retry, so two ticks cannot start the same
    // one twice.
    EXPECT_FALSE(impl.IsThrottleRetryDue(full));
    // 200 "seconds" of 1 ms each.
    impl.ScheduleThrottleRetry(200, false, true);
    EXPECT_FALSE(impl.IsThrottleRetryDue(full));
    EXPECT_TRUE(impl.GetThrottleState().scheduled);
    EXPECT_TRUE(impl.GetThrottleState().prompted);
    // The retry is due after 200 ms; 260 leaves some room for timer granularity. The delta
    // schedule has replaced the earlier full one, so full comes back false.
    Sleep(260);
    ASSERT_TRUE(impl.IsThrottleRetryDue(full));
    EXPECT_FALSE(full);
    impl.ScheduleThrottleRetry(0, true, true);
    impl.ClearScheduleThrottleRetry();
    const GalSynchronizerImpl::ThrottleState cleared = impl.GetThrottleState();
    EXPECT_FALSE(cleared.scheduled || cleared.full || cleared.prompted);
    // The cleared retry had a delay of 0 and would be due by now; clearing has to drop the time as
    // well as the flags.
    EXPECT_FALSE(impl.IsThrottleRetryDue(full));
}

TEST_F(GalSynchronizerTest, RequestValuesOfAnotherTypeOrValueAreLeftAloneAndStartNothing)
{
    // A request is a REG_DWORD of exactly 1. Each case misses in either type or value, and both
    // the full and the delta name get it.
    const std::wstring full = RequestName(L"ForceGalSync_");
    struct Case {
        const char *name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {"REG_SZ \"1\"", REG_SZ, {'1', 0, 0, 0}},
        {"REG_DWORD 2", REG_DWORD, {2, 0, 0, 0}},
        {"REG_BINARY 1", REG_BINARY, {1, 0, 0, 0}},
        {"REG_QWORD 1", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    Make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteValue(full, c.type, c.data);
        WriteValue(RequestName(L"ForceGalSyncDelta_"), c.type, c.data);
        // Calls the check directly for a certain result; the pause after it covers several real
        // ticks at a period of 10 ms.
        m_gal->OnCheckForceGalSyncTimer();
        // The timer's own ticks as well.
        Sleep(60);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(ReadValue(full, type, data));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.data, data);
        // A null handle shows that no worker was started, and the unchanged bytes show that the
        // value was not consumed either.
        EXPECT_EQ(nullptr, m_gal->GetGalSyncThreadHandle());
    }
    EXPECT_EQ(0u, Logged(L"User has initiated"));
}

TEST_F(GalSynchronizerTest, RequestResyncWritesThisProcesssOwnRequestValue)
{
    // No request timer to take the request before it is read here.
    GalSynchronizer::Timing slow = GalSynchronizer::GetTiming();
    // With the usual 10 ms period the first tick would set the request to 0 before it could be
    // read back.
    slow.pollFirstMs = slow.pollPeriodMs = 600000;
    GalSynchronizer::SetTiming(slow);
    EXPECT_EQ(std::filesystem::path(SelfPath()).filename().wstring(), GalSynchronizerImpl::ExecutableName());
    GalSynchronizerImpl &impl = *Make()->GetImpl();
    for (bool full : {true, false}) {
        SCOPED_TRACE(full);
        RegistrySandbox::Clean();
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"Other", 0);
        impl.RequestResync(full);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(ReadValue(RequestName(full ? L"ForceGalSync_" : L"ForceGalSyncDelta_"), type, data));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
        // A DWORD of 1 in little-endian bytes, the form the poll timer accepts as a request.
        EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), data);
        // The other request must stay absent, since a pair of values would be read as a full
        // request with a delta to ignore.
        EXPECT_FALSE(ReadValue(RequestName(full ? L"ForceGalSyncDelta_" : L"ForceGalSync_"), type, data));
    }
}

TEST_F(GalSynchronizerTest, TheCompletionEventIsSetOnlyWhenSomeoneElseMadeIt)
{
    GalSynchronizerImpl &impl = *Make()->GetImpl();
    // Made by the test in the role of the waiting program. A named event may already exist and be
    // signalled, so it is reset before the call.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Korvex_OLGalSyncCompleted");
    ASSERT_NE(nullptr, event);
    ResetEvent(event);
    impl.SignalGalSyncCompleted();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    // The agent's event is another one: nothing makes it here.
    EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, FALSE, L"Korvex_OLGalSyncCompletedAgent"));
    CloseHandle(event);
}

TEST_F(GalSynchronizerTest, InitKeepsTheEffectiveDeltaPeriodPerUser)
{
    // The user's value wins over the machine's, and that over the default of 240. A user value of
    // 0 counts as set, so it must not fall through to the machine's 30.
    struct Case {
        const char *name;
        long user;     // -1: none
        long machine;  // -1: none
        DWORD kept;
    } cases[] = {{"nothing set: the default", -1, -1, 240},
                 {"the machine's value", -1, 30, 30},
                 {"the user's 0 stays", 0, 30, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The value is settled in InitGalSync, so each case changes the registry while no
        // synchroniser exists and then makes a new one.
        Drop();
        RegistrySandbox::Clean();
        if (c.user >= 0) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"GalDeltaSync", static_cast<DWORD>(c.user));
        }
        if (c.machine >= 0) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"GalDeltaSync", static_cast<DWORD>(c.machine));
        }
        Make();
        DWORD type = 0;
        std::vector<BYTE> data;
        // Read from the user's key even where the case set nothing there: Init writes down the
        // value it settled on.
        ASSERT_TRUE(ReadValue(L"GalDeltaSync", type, data));
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
        ASSERT_EQ(4u, data.size());
        EXPECT_EQ(c.kept, *reinterpret_cast<const DWORD *>(data.data()));
    }
}

TEST_F(GalSynchronizerTest, AStopRefusesSyncGalUntilARunEndsAndOfflineStartsNothing)
{
    Make();
    // No run is in progress that could end and take the stop back, so it is still in force when
    // SyncGAL is called.
    m_gal->StopGalSync();
    EXPECT_TRUE(m_gal->IsStopRequested());
    m_gal->SyncGAL(TRUE, TRUE, FALSE);
    EXPECT_EQ(nullptr, m_gal->GetGalSyncThreadHandle());
    EXPECT_EQ(1u, Logged(L"GALSync is stopping - ignoring request to start another"));
    // The connection manager is global, so it is switched back online right after the one call
    // that needs it offline; the starts below and later tests depend on that.
    Rpc::gConnMgr.NotifyOnlineOfflineTransition(FALSE);
    // An offline start is not refused: it returns true, logs a line and leaves the thread handle
    // null.
    EXPECT_TRUE(m_gal->RequestStartup(TRUE, TRUE, FALSE));
    Rpc::gConnMgr.NotifyOnlineOfflineTransition(TRUE);
    EXPECT_EQ(nullptr, m_gal->GetGalSyncThreadHandle());
    EXPECT_EQ(1u, Logged(L"GALSync suppressed because Outlook is offline"));
    // RequestStartup does not look at the stop: its worker ends at once (no session here). A start
    // that meets the request timer's peek at the run lock is refused, so it is asked again.
    bool started = false;
    for (int tries = 0; !started && tries < 200; ++tries) {
        // The comma expression pauses 5 ms after a refusal and yields false, so the loop gives up
        // after 200 tries, about a second of pauses.
        started = m_gal->RequestStartup(FALSE, FALSE, FALSE) || (Sleep(5), false);
    }
    EXPECT_TRUE(started);
    ASSERT_NE(nullptr, m_gal->GetGalSyncThreadHandle());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_gal->GetGalSyncThreadHandle(), 30000));
}

// The tick hook captures nothing and runs on a timer thread, so it shares these handles with the
// test through atomics.
std::atomic<HANDLE> g_tickEntered{nullptr};
std::atomic<HANDLE> g_tickGo{nullptr};

TEST_F(GalSynchronizerTest, ATimerTickThatDropsTheLastReferenceDeletesTheSynchroniserOffTheTimerThread)
{
    // Counted before Make, so that synchronisers still alive from elsewhere do not disturb the
    // comparison.
    const LONG alive = Sync::StubCallLog::Alive("GalSynchronizer");
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_tickEntered = entered;
    g_tickGo = go;
    // The first tick holds on until the test has dropped its reference.
    GalSynchronizer::SetTickHookForTesting([](GalSynchronizer *) {
        // The exchange hands the event to one tick alone; later ticks find null and pass straight
        // through. The wait is bounded, so a failed test cannot hold the timer thread for ever.
        HANDLE first = g_tickEntered.exchange(nullptr);
        if (first) {
            SetEvent(first);
            WaitForSingleObject(g_tickGo.load(), 10000);
        }
    });
    // The hook has to be in place first, or an early tick could slip by unheld.
    Make();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    GalSynchronizer *gal = m_gal;
    // Cleared so that Drop in TearDown does not release the object a second time. There is no
    // RequestShutdown here, since the held tick is meant to own the last reference.
    m_gal = nullptr;
    gal->Release();
    // The test's reference is gone but the object is still counted, so the tick's own reference is
    // keeping it alive.
    EXPECT_EQ(alive + 1, Sync::StubCallLog::Alive("GalSynchronizer"));
    SetEvent(go);
    bool gone = false;
    // The deletion happens on another thread after the tick is let go, so the count is polled for
    // up to 500 times 10 ms.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = Sync::StubCallLog::Alive("GalSynchronizer") == alive;
        Sleep(10);
    }
    EXPECT_TRUE(gone);
    GalSynchronizer::SetTickHookForTesting(nullptr);
    CloseHandle(entered);
    CloseHandle(go);
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
