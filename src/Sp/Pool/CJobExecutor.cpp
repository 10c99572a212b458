#include "Pool/CJobExecutor.h"

#include "Errors/C_Exception.h"
#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "ScopedMapiInitialize.h"
#include "Threading/AutoCriticalSection.h"

using namespace Korvex::Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Pool\\CJobExecutor.cpp";
constexpr const wchar_t *kThreadMain = L"CJobExecutor::ThreadMain";

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

}  // namespace

CJobExecutor::CJobExecutor(IExecutorManager *manager, ICompletionEventSink *sink)
    : CThread(L"Jobs Executor"), m_pManager(manager), m_pSink(sink), m_jobEvent(nullptr, TRUE, FALSE, nullptr)
{
}

CJobExecutor::~CJobExecutor()
{
    Stop();
}

void CJobExecutor::AssignJob(CJob *job)
{
    m_pCurrentJob = job;
    m_jobEvent.Set();
}

bool CJobExecutor::Start()
{
    if (m_bStarted) {
        return true;
    }
    m_bStarted = StartThread();
    return m_bStarted;
}

bool CJobExecutor::Stop()
{
    if (!m_bStarted) {
        return true;
    }
    m_bStarted = false;
    return StopThread();
}

void CJobExecutor::RunCurrentJob()
{
    CJob *job = m_pCurrentJob;
    if (!job) {
        return;
    }
    try {
        job->Run();
    } catch (Korvex::Util::C_Exception &exception) {
        Korvex::Util::RethrowOriginalCException(exception);
    } catch (...) {
        // One failing job must not take the executor out of the pool.
        ErrorLine(kThreadMain, __LINE__)(L"Unknown exception caught while running job ID:%d", job->m_nId);
    }
    m_pCurrentJob = nullptr;
    if (m_pSink) {
        m_pSink->OnJobCompleted(job);
    }
}

DWORD CJobExecutor::ThreadMain()
{
    g_logger.SetThreadName(L"JOB_EXEC", 1, 1, 0, L"");
    CLogBlock block(AreaGeneral, FnInternal, kThreadMain, std::wstring());
    Korvex::Util::ScopedMapiInitialize mapi;
    try {
        for (;;) {
            const WaitOutcome outcome = WaitForWork(m_jobEvent);
            if (outcome == WaitOutcome::Failed) {
                // A failed wait fails again at once: the executor ends rather than spin.
                ErrorLine(kThreadMain, __LINE__)(L"Abnormal termination of WaitForSingleObjects");
                return 1;
            }
            // The stop is seen before work that waits beside it: a job handed over before the stop
            // was dispatched, and runs before the executor ends.
            if (outcome == WaitOutcome::Stop) {
                if (!m_pCurrentJob) {
                    return 0;
                }
                m_jobEvent.Reset();
            }
            RunCurrentJob();
            {
                Korvex::Util::AutoCriticalSection lock(m_pManager->GetLock());
                if (m_pManager->GetNoOfExecutors() > m_pManager->GetMaxNoOfExecutors()) {
                    Comment()(L"----GetNoOfExecutors() > GetMaxNoOfExecutors()");
                } else {
                    m_pManager->ReleaseExecutor(this);
                }
            }
            if (outcome == WaitOutcome::Stop) {
                return 0;
            }
        }
    } catch (Korvex::Util::C_Exception &exception) {
        Korvex::Util::RethrowOriginalCException(exception);
    } catch (...) {
        ErrorLine(kThreadMain, __LINE__)(L"Unknown exception caught in threadfunc ");
    }
    return 1;
}
