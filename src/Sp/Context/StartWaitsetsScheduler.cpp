#include "Context/StartWaitsetsScheduler.h"

#include "Context/StoreContextManager.h"
#include "Logging/KVXLogging.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

StartWaitsetsScheduler::StartWaitsetsScheduler(DWORD dueMs) : m_dwDueMs(dueMs) {}

StartWaitsetsScheduler::~StartWaitsetsScheduler() { UnscheduleStartWaitSets(); }

void StartWaitsetsScheduler::ScheduleStartWaitSets()
{
    Util::AutoCriticalSection lock(m_cs);
    if (m_hTimerQueue != INVALID_HANDLE_VALUE) {
        return;
    }
    HANDLE queue = CreateTimerQueue();
    if (!queue) {
        return;
    }
    m_hTimerQueue = queue;
    HANDLE timer = nullptr;
    if (CreateTimerQueueTimer(&timer, queue, &StartWaitsetsScheduler::OnStartWaitsetsAtStartup, this, m_dwDueMs, 0,
                              WT_EXECUTEDEFAULT) &&
        timer) {
        m_hTimer = timer;
    }
}

void StartWaitsetsScheduler::UnscheduleStartWaitSets()
{
    HANDLE queue = INVALID_HANDLE_VALUE;
    HANDLE timer = INVALID_HANDLE_VALUE;
    {
        Util::AutoCriticalSection lock(m_cs);
        if (m_hTimer == INVALID_HANDLE_VALUE && m_hTimerQueue == INVALID_HANDLE_VALUE) {
            return;
        }
        queue = m_hTimerQueue;
        timer = m_hTimer;
        m_hTimerQueue = INVALID_HANDLE_VALUE;
        m_hTimer = INVALID_HANDLE_VALUE;
    }
    // Outside the lock: a running callback reads the handles under it.
    if (timer != INVALID_HANDLE_VALUE) {
        DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE);
    }
    if (queue != INVALID_HANDLE_VALUE) {
        DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
    }
}

bool StartWaitsetsScheduler::IsStartWaitsetsScheduled()
{
    Util::AutoCriticalSection lock(m_cs);
    return m_hTimer != INVALID_HANDLE_VALUE;
}

VOID CALLBACK StartWaitsetsScheduler::OnStartWaitsetsAtStartup(PVOID parameter, BOOLEAN)
{
    g_logger.SetThreadName(L"WAITSETS", 1, 1, 0, L"");
    auto *scheduler = static_cast<StartWaitsetsScheduler *>(parameter);
    if (!scheduler) {
        return;
    }
    bool scheduled = false;
    {
        Util::AutoCriticalSection lock(scheduler->m_cs);
        scheduled = scheduler->m_hTimer != INVALID_HANDLE_VALUE;
    }
    if (scheduled) {
        scheduler->OnDue();
    }
}

void StartWaitsetsScheduler::OnDue() { g_StoreContextManager.StartWaitsets(); }

}  // namespace Korvex::Store
