// The BES agent's job pool: 2,000 to 20,000 trivial jobs (each on its own bridge) queued at once and
// run by 8 executors, the jobs taken from and returned to the job prototype as the producers do.
// Goal: the cost per job flat (within 1.5x from 2,000 to 20,000).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "Pool/CJobsPrototype.h"
#include "Pool/CPriorityThreadPool.h"
#include "Pool/CStoreSyncJob.h"

namespace {

using Clock = std::chrono::steady_clock;
using Prototype = CMultiThreadedSingleton<CJobsPrototype<CStoreSyncJob>>;

struct Trivial : Korvex::Store::IExecutionBridge {
    void Execute() override {}
};

// Returns completed jobs to the prototype and signals once the last one is back.
class Sink : public ICompletionEventSink {
public:
    void OnJobCompleted(CJob *job) override
    {
        Prototype::Instance().OnJobCompleted(job);
        if (InterlockedDecrement(&m_left) == 0) {
            SetEvent(m_done);
        }
    }
    void Expect(LONG count)
    {
        m_left = count;
        ResetEvent(m_done);
    }
    bool Wait() { return WaitForSingleObject(m_done, 600000) == WAIT_OBJECT_0; }
    ~Sink() override { CloseHandle(m_done); }

private:
    volatile LONG m_left = 0;
    HANDLE m_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// Microseconds per job, from the first AddJob to the last completion.
double PerJob(CPriorityThreadPool &pool, Sink &sink, int count)
{
    std::vector<Trivial> bridges(static_cast<size_t>(count));
    sink.Expect(count);
    const Clock::time_point start = Clock::now();
    for (Trivial &bridge : bridges) {
        CStoreSyncJob *job = Prototype::Instance().Clone();
        job->m_nPriority = 2;
        job->m_nId = Prototype::Instance().NextJobId();
        job->m_pBridge = &bridge;
        pool.AddJob(job);
    }
    if (!sink.Wait()) {
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count() * 1e6 / count;
}

}  // namespace

int wmain()
{
    Sink sink;
    CPriorityThreadPool pool(&sink);
    pool.Start();
    PerJob(pool, sink, 500);  // executors created and warm
    std::printf("jobs    us/job\n");
    double first = 0;
    int result = 0;
    for (int count : {2000, 5000, 10000, 20000}) {
        const double perJob = PerJob(pool, sink, count);
        if (perJob < 0) {
            std::printf("%6d  did not complete\n", count);
            result = 1;
            break;
        }
        first = first ? first : perJob;
        const double ratio = perJob / first;
        std::printf("%6d  %8.2f  %5.2f%s\n", count, perJob, ratio, ratio <= 1.5 ? "" : "  (not flat)");
        result = ratio <= 1.5 ? result : 2;
    }
    pool.Stop();
    return result;
}
