// A pool worker thread ("Jobs Executor"): runs the jobs the dispatcher assigns to it, one at a
// time, tells the completion sink about each and gives itself back to its manager.
#pragma once

#include "Context/CEvent.h"
#include "Context/CThread.h"
#include "Pool/CJob.h"
#include "Pool/ICompletionEventSink.h"
#include "Pool/IExecutorManager.h"

class CJobExecutor : public CThread {
public:
    CJobExecutor(IExecutorManager *manager, ICompletionEventSink *sink);
    // Stops the thread when it was started.
    ~CJobExecutor() override;

    DWORD ThreadMain() override;
    void AssignJob(CJob *job);
    bool Start();
    bool Stop();
    bool IsStarted() const { return m_bStarted; }

private:
    // Runs the current job and hands it to the sink; a job that throws is logged and still handed on.
    void RunCurrentJob();

    IExecutorManager *m_pManager;
    ICompletionEventSink *m_pSink;
    CJob *volatile m_pCurrentJob = nullptr;
    CEvent m_jobEvent;
    bool m_bStarted = false;
};
