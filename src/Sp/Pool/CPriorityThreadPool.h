// The BES agent's pool: a dispatcher thread (" PriorityThreadPool  observer thread") hands
// queued jobs, largest priority first and in arrival order within one, to the basic executors
// and, for priority 4 while those are busy, to the extra ones. A job whose bridge is already
// queued is refused and handed straight to the completion sink; so are the jobs a stop leaves
// queued. A pool not started refuses jobs.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "Context/CEvent.h"
#include "Context/CThread.h"
#include "Pool/CExecutorManager.h"
#include "Pool/CJobExecutor.h"
#include "Pool/IThreadPool.h"
#include "Threading/CriticalSection.h"

using CBasicExecutorManager = CExecutorManager<CJobExecutor, CBasicAllocationPolicy, CCreationPolicy<CJobExecutor>,
                                               CMultithreadedModel<CCriticalSectionLock>>;
using CExtraExecutorManager = CExecutorManager<CJobExecutor, CExtraAllocationPolicy, CCreationPolicy<CJobExecutor>,
                                               CMultithreadedModel<CCriticalSectionLock>>;

class CPriorityThreadPool : public IThreadPool, public CThread {
public:
    explicit CPriorityThreadPool(ICompletionEventSink *sink);
    // The threads must have been stopped.
    ~CPriorityThreadPool() override;

    void Start() override;
    void Stop() override;
    void Suspend() override;
    void Resume() override;
    JobAdmission AddJob(CJob *job) override;

    DWORD ThreadMain() override;
    bool IsStarted() const { return m_bStarted; }
    int BasicExecutors() { return m_pBasicManager->GetNoOfExecutors(); }
    int MaxBasicExecutors() { return m_pBasicManager->GetMaxNoOfExecutors(); }
    int ExtraExecutors() { return m_pExtraManager->GetNoOfExecutors(); }

private:
    // Under the queue lock: the next job to dispatch, or null.
    CJob *PeekJob();
    CJob *TakeJob();
    bool QueueEmpty();
    // Dispatches until the queue is empty; false when the dispatcher has to end.
    bool Dispatch();

    ICompletionEventSink *m_pSink;
    Korvex::Util::CriticalSection m_csQueue;
    std::vector<CJob *> m_vecJobs;
    std::map<int, std::deque<CJob *>> m_mapJobs;
    CEvent m_jobQueued;
    CExtraExecutorManager *m_pExtraManager;
    CBasicExecutorManager *m_pBasicManager;
    bool m_bStarted = false;
};
