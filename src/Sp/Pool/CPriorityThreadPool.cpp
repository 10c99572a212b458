#include "Pool/CPriorityThreadPool.h"

#include <algorithm>
#include <cstdint>

#include "Errors/C_Exception.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "ScopedMapiInitialize.h"
#include "Threading/AutoCriticalSection.h"

using namespace Korvex::Util::LogBits;
using Korvex::Util::AutoCriticalSection;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Pool\\CPriorityThreadPool.cpp";
constexpr const wchar_t *kThreadMain = L"CPriorityThreadPool::ThreadMain";
constexpr int kExtraPriority = 4;

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

int AsNumber(const void *pointer)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(pointer));
}

unsigned AsAddress(const void *pointer)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

CPriorityThreadPool::CPriorityThreadPool(ICompletionEventSink *sink)
    : CThread(L" PriorityThreadPool  observer thread"),
      m_pSink(sink),
      m_jobQueued(nullptr, TRUE, FALSE, nullptr),
      m_pExtraManager(new CExtraExecutorManager(sink, L"CExecutorManager<CExtraAllocationPolicy>")),
      m_pBasicManager(new CBasicExecutorManager(sink, L"CExecutorManager<CBasicAllocationPolicy>"))
{
}

CPriorityThreadPool::~CPriorityThreadPool()
{
    delete m_pExtraManager;
    delete m_pBasicManager;
    m_jobQueued.Close();
    AutoCriticalSection lock(m_csQueue);
    m_vecJobs.clear();
    m_mapJobs.clear();
}

void CPriorityThreadPool::Start()
{
    if (!m_bStarted) {
        const bool started = StartThread();
        AutoCriticalSection lock(m_csQueue);
        m_bStarted = started;
    }
}

void CPriorityThreadPool::Stop()
{
    if (!m_bStarted) {
        return;
    }
    {
        AutoCriticalSection lock(m_csQueue);
        m_bStarted = false;
    }
    // The dispatcher parks once the queue has been handed out; the executors' stops wait for
    // their running jobs.
    SuspendThread();
    m_pExtraManager->Stop();
    m_pBasicManager->Stop();
    StopThread();
    // What a suspended dispatcher left queued goes back unrun.
    std::vector<CJob *> left;
    {
        AutoCriticalSection lock(m_csQueue);
        left.swap(m_vecJobs);
        m_mapJobs.clear();
    }
    for (CJob *job : left) {
        Comment()(L"Job ID: %d was not run: the pool stopped", job->m_nId);
        if (m_pSink) {
            m_pSink->OnJobCompleted(job);
        }
    }
}

void CPriorityThreadPool::Suspend()
{
    SuspendThread();
    for (CJobExecutor *executor : m_pExtraManager->AllExecutors()) {
        executor->SuspendThread();
    }
    for (CJobExecutor *executor : m_pBasicManager->AllExecutors()) {
        executor->SuspendThread();
    }
}

void CPriorityThreadPool::Resume()
{
    for (CJobExecutor *executor : m_pExtraManager->AllExecutors()) {
        executor->ResumeThread();
    }
    for (CJobExecutor *executor : m_pBasicManager->AllExecutors()) {
        executor->ResumeThread();
    }
    ResumeThread();
}

JobAdmission CPriorityThreadPool::AddJob(CJob *job)
{
    if (!job) {
        return JobAdmission::RefusedStopped;
    }
    bool refused = false;
    {
        AutoCriticalSection lock(m_csQueue);
        if (!m_bStarted) {
            Comment()(L"Job ID: %d was not added to the queue: the pool is not started", job->m_nId);
            return JobAdmission::RefusedStopped;
        }
        refused = std::any_of(m_vecJobs.begin(), m_vecJobs.end(),
                              [job](const CJob *queued) { return queued->m_pBridge == job->m_pBridge; });
        if (refused) {
            Comment()(L"Job ID: %d Brdge: %d was not added to the queue becuse similar job already exist", job->m_nId,
                      AsNumber(job->m_pBridge));
        } else {
            m_mapJobs[job->m_nPriority].push_back(job);
            m_vecJobs.push_back(job);
            Comment()(L"Job ID: %d Bridge: %d was succesfully added to the queue", job->m_nId,
                      AsNumber(job->m_pBridge));
        }
        m_jobQueued.Set();
    }
    if (!refused) {
        return JobAdmission::Queued;
    }
    if (m_pSink) {
        m_pSink->OnJobCompleted(job);
    }
    return JobAdmission::RefusedDuplicate;
}

CJob *CPriorityThreadPool::PeekJob()
{
    return m_mapJobs.empty() ? nullptr : m_mapJobs.rbegin()->second.front();
}

CJob *CPriorityThreadPool::TakeJob()
{
    if (m_mapJobs.empty()) {
        return nullptr;
    }
    auto highest = std::prev(m_mapJobs.end());
    CJob *job = highest->second.front();
    highest->second.pop_front();
    if (highest->second.empty()) {
        m_mapJobs.erase(highest);
    }
    m_vecJobs.erase(std::find(m_vecJobs.begin(), m_vecJobs.end(), job));
    return job;
}

bool CPriorityThreadPool::QueueEmpty()
{
    AutoCriticalSection lock(m_csQueue);
    if (!m_mapJobs.empty()) {
        return false;
    }
    // Reset under the lock that AddJob sets it under, so that no job queued meanwhile is missed.
    m_jobQueued.Reset();
    return true;
}

bool CPriorityThreadPool::Dispatch()
{
    while (!QueueEmpty()) {
        if (CJobExecutor *executor = m_pBasicManager->GetExecutor()) {
            AutoCriticalSection lock(m_csQueue);
            CJob *job = TakeJob();
            if (!job) {
                m_pBasicManager->ReleaseExecutor(executor);
                continue;
            }
            executor->AssignJob(job);
            executor->Start();
            Comment()(L"Job ID:%d was set for execution with executor 0x%Xh", job->m_nId, AsAddress(executor));
            continue;
        }
        bool extra = false;
        {
            AutoCriticalSection lock(m_csQueue);
            CJob *next = PeekJob();
            if (next && next->m_nPriority == kExtraPriority) {
                if (CJobExecutor *executor = m_pExtraManager->GetExecutor()) {
                    CJob *job = TakeJob();
                    executor->AssignJob(job);
                    executor->Start();
                    Comment()(L"Job ID:%d was set for execution with extra bandwidth executor 0x%Xh", job->m_nId,
                              AsAddress(executor));
                    extra = true;
                }
            }
        }
        if (extra) {
            continue;
        }
        Comment()(L"------ All executors are busy");
        CEvent &basic = m_pBasicManager->ExecutorAvailableEvent();
        CEvent &spare = m_pExtraManager->ExecutorAvailableEvent();
        // A newly queued job is looked at too: one of priority 4 may take an extra executor.
        const DWORD result = basic.WaitAny(&spare, &m_jobQueued, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) {
            basic.Reset();
        } else if (result == WAIT_OBJECT_0 + 1) {
            spare.Reset();
        } else if (result == WAIT_OBJECT_0 + 2) {
            AutoCriticalSection lock(m_csQueue);
            m_jobQueued.Reset();
        } else {
            ErrorLine(kThreadMain, __LINE__)(L"Abnormal termination of WaitForSingleObject");
            return false;
        }
    }
    return true;
}

DWORD CPriorityThreadPool::ThreadMain()
{
    g_logger.SetThreadName(L"PRITPOOL", 1, 1, 0, L"");
    CLogBlock block(AreaGeneral, FnInternal, kThreadMain, std::wstring());
    Korvex::Util::ScopedMapiInitialize mapi;
    try {
        for (;;) {
            const WaitOutcome outcome = WaitForWork(m_jobQueued);
            if (outcome == WaitOutcome::Stop) {
                return 0;
            }
            // A failed wait fails again at once: the dispatcher ends rather than spin.
            if (outcome == WaitOutcome::Failed) {
                ErrorLine(kThreadMain, __LINE__)(L"Abnormal termination of WaitForSingleObject");
                return 1;
            }
            if (!Dispatch()) {
                return 1;
            }
        }
    } catch (Korvex::Util::C_Exception &exception) {
        Korvex::Util::RethrowOriginalCException(exception);
    } catch (...) {
        ErrorLine(kThreadMain, __LINE__)(L"Unknown exception caught in threadfunc ");
    }
    return 1;
}
