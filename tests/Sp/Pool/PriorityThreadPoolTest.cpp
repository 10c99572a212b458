// The BES agent's job pool: executors from "ConcurrencyValue", dispatch by priority and arrival,
// the extra executors of priority 4, refused duplicates, failing jobs, stop and suspend, and the
// job prototype that creates and disposes of the jobs.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Pool/CJobsPrototype.h"
#include "Pool/CPriorityThreadPool.h"
#include "Pool/CStoreSyncJob.h"
#include "Pool/PoolSettings.h"
#include "RegistrySandbox.h"

namespace {

using Korvex::Test::kProductKey;
using Korvex::Test::LogCapture;
using Korvex::Test::RegistrySandbox;
using Korvex::Util::LogBits::Error;
using Korvex::Util::LogBits::General;

// Work that records when it starts and on which thread, then waits for its gate.
class GatedBridge : public Korvex::Store::IExecutionBridge {
public:
    GatedBridge(std::vector<GatedBridge *> *order, std::mutex *lock) : m_order(order), m_lock(lock) {}
    ~GatedBridge() override
    {
        CloseHandle(gate);
        CloseHandle(started);
    }
    void Execute() override
    {
        {
            std::lock_guard<std::mutex> guard(*m_lock);
            m_order->push_back(this);
            thread = GetCurrentThreadId();
            runningFlag = job ? static_cast<int>(job->m_bRunning) : -1;
        }
        ++runs;
        SetEvent(started);
        WaitForSingleObject(gate, 10000);
        if (throws) {
            throw std::runtime_error("job failed");
        }
    }
    void Open() { SetEvent(gate); }
    bool Started(DWORD ms = 5000) { return WaitForSingleObject(started, ms) == WAIT_OBJECT_0; }

    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> runs{0};
    DWORD thread = 0;
    bool throws = false;
    CJob *job = nullptr;
    int runningFlag = -1;

private:
    std::vector<GatedBridge *> *m_order;
    std::mutex *m_lock;
};

// Counts and deletes what the pool hands back.
class CountingSink : public ICompletionEventSink {
public:
    void OnJobCompleted(CJob *job) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            bridges.push_back(job->m_pBridge);
            ran.push_back(job->m_bRan);
        }
        delete job;
        ReleaseSemaphore(done, 1, nullptr);
    }
    // Waits for the next n completions.
    bool WaitFor(int n)
    {
        for (int i = 0; i < n; ++i) {
            if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0) {
                return false;
            }
        }
        return true;
    }
    std::vector<Korvex::Store::IExecutionBridge *> Completed()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return bridges;
    }
    std::vector<bool> Ran()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return ran;
    }
    ~CountingSink() override { CloseHandle(done); }

    HANDLE done = CreateSemaphoreW(nullptr, 0, 1000, nullptr);

private:
    std::mutex m_lock;
    std::vector<Korvex::Store::IExecutionBridge *> bridges;
    std::vector<bool> ran;
};

class PriorityThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { RegistrySandbox::Clean(); }
    void TearDown() override
    {
        if (pool) {
            for (auto &bridge : bridges) {
                bridge->Open();
            }
            pool->Stop();
            pool.reset();
        }
        RegistrySandbox::Clean();
    }
    void MakePool(DWORD concurrency)
    {
        RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"ConcurrencyValue", concurrency);
        pool = std::make_unique<CPriorityThreadPool>(&sink);
        pool->Start();
    }
    GatedBridge *NewBridge()
    {
        bridges.push_back(std::make_unique<GatedBridge>(&order, &orderLock));
        return bridges.back().get();
    }
    CStoreSyncJob *Add(GatedBridge *bridge, int priority, JobAdmission expected = JobAdmission::Queued)
    {
        auto *job = new CStoreSyncJob();
        job->m_nPriority = priority;
        job->m_pBridge = bridge;
        bridge->job = job;
        EXPECT_EQ(expected, pool->AddJob(job));
        return job;
    }
    std::vector<GatedBridge *> Order()
    {
        std::lock_guard<std::mutex> guard(orderLock);
        return order;
    }

    CountingSink sink;
    std::mutex orderLock;
    std::vector<GatedBridge *> order;
    std::vector<std::unique_ptr<GatedBridge>> bridges;
    std::unique_ptr<CPriorityThreadPool> pool;
};

TEST_F(PriorityThreadPoolTest, ConcurrencyValueSetsTheBasicExecutorsWithinOneToSixtyFour)
{
    struct Case {
        const wchar_t *label;
        int kind;  // 0 none, 1 DWORD, 2 text
        DWORD value;
        int expected;
    };
    const Case cases[] = {
        {L"missing", 0, 0, 8}, {L"0", 1, 0, 1},        {L"1", 1, 1, 1},
        {L"2", 1, 2, 2},       {L"1000", 1, 1000, 64}, {L"text", 2, 0, 8},
    };
    for (const Case &c : cases) {
        RegistrySandbox::Clean();
        if (c.kind == 1) {
            RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"ConcurrencyValue", c.value);
        } else if (c.kind == 2) {
            RegistrySandbox::SetString(HKEY_LOCAL_MACHINE, kProductKey, L"ConcurrencyValue", L"4");
        }
        EXPECT_EQ(c.expected, Korvex::Store::ReadConcurrencyValue()) << c.label;
        CPriorityThreadPool unstarted(&sink);
        EXPECT_EQ(c.expected, unstarted.MaxBasicExecutors()) << c.label;
    }
    // The per-user hive is not read.
    RegistrySandbox::Clean();
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"ConcurrencyValue", 3);
    EXPECT_EQ(8, Korvex::Store::ReadConcurrencyValue());
}

TEST_F(PriorityThreadPoolTest, BesThreadPoolDisabledOnlyWhenSetAndNotZero)
{
    EXPECT_FALSE(Korvex::Store::IsBESThreadPoolDisabled());
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"BESThreadPoolDisabled", 0);
    EXPECT_FALSE(Korvex::Store::IsBESThreadPoolDisabled());
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"BESThreadPoolDisabled", 1);
    EXPECT_TRUE(Korvex::Store::IsBESThreadPoolDisabled());
}

TEST_F(PriorityThreadPoolTest, TwoBasicExecutorsRunJobsByPriorityThenArrivalAndPriorityFourTakesAnExtraOne)
{
    LogCapture log;
    MakePool(2);
    std::vector<GatedBridge *> twos;
    for (int i = 0; i < 5; ++i) {
        twos.push_back(NewBridge());
        Add(twos.back(), 2);
    }
    ASSERT_TRUE(twos[0]->Started());
    ASSERT_TRUE(twos[1]->Started());
    Sleep(200);
    EXPECT_EQ(2u, Order().size());
    EXPECT_EQ(0, twos[2]->runs);
    EXPECT_NE(twos[0]->thread, twos[1]->thread);
    EXPECT_EQ(1, twos[0]->runningFlag);
    EXPECT_EQ(2, pool->BasicExecutors());
    // Jobs of priority 2 wait for a basic executor.
    EXPECT_EQ(0, pool->ExtraExecutors());
    EXPECT_GE(log.Count(General, L"------ All executors are busy"), 1u);

    // Priority 4 runs at once on an extra executor; priority 3 goes before the queued twos.
    GatedBridge *four = NewBridge();
    Add(four, 4);
    ASSERT_TRUE(four->Started());
    EXPECT_EQ(1, pool->ExtraExecutors());
    EXPECT_EQ(1u, log.Count(General, L"was set for execution with extra bandwidth executor"));
    GatedBridge *three = NewBridge();
    Add(three, 3);
    Sleep(100);
    EXPECT_EQ(0, three->runs);

    twos[0]->Open();
    ASSERT_TRUE(three->Started());
    three->Open();
    ASSERT_TRUE(twos[2]->Started());
    // Each freed executor takes the oldest queued two.
    for (int i = 1; i < 3; ++i) {
        twos[i]->Open();
        ASSERT_TRUE(twos[i + 2]->Started()) << i;
    }
    twos[3]->Open();
    twos[4]->Open();
    four->Open();
    ASSERT_TRUE(sink.WaitFor(7));
    // The first two start together, in either order.
    std::vector<GatedBridge *> started = Order();
    ASSERT_EQ(7u, started.size());
    if (started[0] == twos[1]) {
        std::swap(started[0], started[1]);
    }
    const std::vector<GatedBridge *> expected{twos[0], twos[1], four, three, twos[2], twos[3], twos[4]};
    EXPECT_EQ(expected, started);
    EXPECT_EQ(2, pool->BasicExecutors());
    EXPECT_EQ(0u, log.Errors());
}

TEST_F(PriorityThreadPoolTest, ASecondJobForAQueuedBridgeIsDisposedOfAndOneForARunningBridgeIsQueued)
{
    LogCapture log;
    MakePool(1);
    GatedBridge *busy = NewBridge();
    GatedBridge *queued = NewBridge();
    Add(busy, 2);
    ASSERT_TRUE(busy->Started());
    Add(queued, 2);
    CStoreSyncJob *twin = new CStoreSyncJob();
    twin->m_nPriority = 2;
    twin->m_pBridge = queued;
    const int twinId = twin->m_nId;
    EXPECT_EQ(JobAdmission::RefusedDuplicate, pool->AddJob(twin));
    // Handed back at once, before anything ran.
    ASSERT_EQ(1u, sink.Completed().size());
    EXPECT_EQ(queued, sink.Completed()[0]);
    EXPECT_FALSE(sink.Ran()[0]);
    EXPECT_EQ(1u, log.Count(General, L"Job ID: " + std::to_wstring(twinId) + L" Brdge: "));
    EXPECT_EQ(1u, log.Count(General, L"was not added to the queue becuse similar job already exist"));
    // The running one's bridge is not queued: a new job for it is.
    Add(busy, 2);
    EXPECT_EQ(1u, log.Count(General, L"was not added"));
    busy->Open();
    queued->Open();
    ASSERT_TRUE(sink.WaitFor(1 + 3));
    EXPECT_EQ(2, busy->runs);
    EXPECT_EQ(1, queued->runs);
}

TEST_F(PriorityThreadPoolTest, AJobThatThrowsIsCompletedAndTheOnlyExecutorRunsTheNextJob)
{
    LogCapture log;
    MakePool(0);  // 0 gives one executor
    EXPECT_EQ(1, pool->MaxBasicExecutors());
    GatedBridge *failing = NewBridge();
    failing->throws = true;
    failing->Open();
    Add(failing, 2);
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(failing, sink.Completed()[0]);
    EXPECT_EQ(1u, log.Count(Error, L"Unknown exception caught while running job"));

    GatedBridge *next = NewBridge();
    next->Open();
    Add(next, 2);
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(1, next->runs);
    EXPECT_EQ(failing->thread, next->thread);
    EXPECT_EQ(1, pool->BasicExecutors());
}

TEST_F(PriorityThreadPoolTest, StopDispatchesTheQueueAndWaitsForTheRunningJobs)
{
    MakePool(1);
    std::vector<GatedBridge *> jobs{NewBridge(), NewBridge(), NewBridge()};
    for (GatedBridge *bridge : jobs) {
        Add(bridge, 2);
    }
    ASSERT_TRUE(jobs[0]->Started());
    std::thread opener([&] {
        Sleep(300);
        for (GatedBridge *bridge : jobs) {
            bridge->Open();
        }
    });
    pool->Stop();
    EXPECT_FALSE(pool->IsStarted());
    EXPECT_EQ(3u, sink.Completed().size());
    opener.join();
    // A stopped pool starts again.
    GatedBridge *later = NewBridge();
    later->Open();
    pool->Start();
    Add(later, 2);
    ASSERT_TRUE(sink.WaitFor(3 + 1));
    EXPECT_EQ(1, later->runs);
}

// A job handed to an executor right before its stop is run, and the executor is idle again for a
// later start: the stop never drops it unheard.
TEST_F(PriorityThreadPoolTest, AJobHandedOverRightBeforeTheExecutorStopsRunsAndTheExecutorComesBack)
{
    RegistrySandbox::SetDword(HKEY_LOCAL_MACHINE, kProductKey, L"ConcurrencyValue", 1);
    CBasicExecutorManager manager(&sink, L"test");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CJobExecutor *executor = manager.GetExecutor();
        ASSERT_NE(nullptr, executor);
        GatedBridge *bridge = NewBridge();
        bridge->Open();
        auto *job = new CStoreSyncJob();
        job->m_nPriority = 2;
        job->m_pBridge = bridge;
        // The thread starts with the job and the stop both waiting: the stop is seen first.
        executor->AssignJob(job);
        executor->Start();
        executor->Stop();
        ASSERT_TRUE(sink.WaitFor(1));
        EXPECT_EQ(1, bridge->runs);
        EXPECT_EQ(executor, manager.GetExecutor());
        manager.ReleaseExecutor(executor);
    }
}

// A job the pool will not run is refused, or handed back unrun: never dropped unheard.
TEST_F(PriorityThreadPoolTest, APoolNotStartedRefusesJobsAndAStopHandsBackWhatItLeftQueued)
{
    LogCapture log;
    GatedBridge *early = NewBridge();
    early->Open();
    pool = std::make_unique<CPriorityThreadPool>(&sink);
    CStoreSyncJob *refused = Add(early, 2, JobAdmission::RefusedStopped);
    delete refused;
    EXPECT_EQ(1u, log.Count(General, L"was not added to the queue: the pool is not started"));
    pool.reset();

    MakePool(1);
    GatedBridge *first = NewBridge();
    first->Open();
    Add(first, 2);
    ASSERT_TRUE(sink.WaitFor(1));
    pool->Suspend();
    GatedBridge *held = NewBridge();
    held->Open();
    Add(held, 2);
    GatedBridge *urgent = NewBridge();
    urgent->Open();
    Add(urgent, 4);
    pool->Stop();
    const std::vector<Korvex::Store::IExecutionBridge *> expected{first, held, urgent};
    EXPECT_EQ(expected, sink.Completed());
    EXPECT_EQ((std::vector<bool>{true, false, false}), sink.Ran());
    EXPECT_EQ(0, held->runs);
    EXPECT_EQ(0, urgent->runs);
    GatedBridge *late = NewBridge();
    delete Add(late, 2, JobAdmission::RefusedStopped);
    EXPECT_EQ(3u, sink.Completed().size());
    EXPECT_EQ(0, early->runs + late->runs);
    EXPECT_EQ(0u, log.Errors());
}

TEST_F(PriorityThreadPoolTest, SuspendedPoolRunsNothingUntilResumed)
{
    MakePool(2);
    GatedBridge *first = NewBridge();
    first->Open();
    Add(first, 2);
    ASSERT_TRUE(sink.WaitFor(1));
    pool->Suspend();
    GatedBridge *held = NewBridge();
    held->Open();
    Add(held, 2);
    EXPECT_FALSE(held->Started(300));
    pool->Resume();
    EXPECT_TRUE(held->Started());
    ASSERT_TRUE(sink.WaitFor(1));
    // Never started: answered at once.
    CPriorityThreadPool idle(&sink);
    idle.Suspend();
    idle.Resume();
    idle.Stop();
}

TEST(JobsPrototypeTest, ClonesTrackDisposeAndStopAndTheLiveLimitBlocksTheProducer)
{
    LogCapture log;
    auto &prototype = CMultiThreadedSingleton<CJobsPrototype<CStoreSyncJob>>::Instance();
    EXPECT_EQ(&prototype, &CMultiThreadedSingleton<CJobsPrototype<CStoreSyncJob>>::Instance());
    const size_t before = prototype.LiveJobs();
    const int completed = prototype.CompletedJobs();
    const int id = prototype.NextJobId();
    EXPECT_EQ(id + 1, prototype.NextJobId());

    CStoreSyncJob *job = prototype.Clone();
    ASSERT_NE(nullptr, job);
    std::wstring dump;
    job->Dump(dump);
    CJob plain;
    plain.Dump(dump);
    EXPECT_EQ(L"- delta job\n- regular job\n", dump);
    EXPECT_EQ(before + 1, prototype.LiveJobs());
    prototype.OnJobCompleted(job);
    prototype.OnJobCompleted(nullptr);
    EXPECT_EQ(before, prototype.LiveJobs());
    EXPECT_EQ(completed + 1, prototype.CompletedJobs());

    prototype.SetStop();
    EXPECT_EQ(nullptr, prototype.Clone());
    prototype.ResetStop();

    std::vector<CStoreSyncJob *> live;
    while (prototype.LiveJobs() < CJobsPrototype<CStoreSyncJob>::kMaxLiveJobs) {
        live.push_back(prototype.Clone());
    }
    std::atomic<CStoreSyncJob *> blocked{nullptr};
    std::thread producer([&] { blocked = prototype.Clone(); });
    Sleep(200);
    EXPECT_EQ(nullptr, blocked.load());
    prototype.OnJobCompleted(live.back());
    live.pop_back();
    producer.join();
    ASSERT_NE(nullptr, blocked.load());
    live.push_back(blocked.load());
    for (CStoreSyncJob *each : live) {
        prototype.OnJobCompleted(each);
    }
    EXPECT_EQ(before, prototype.LiveJobs());
    EXPECT_EQ(0u, log.Errors());
}

}  // namespace
