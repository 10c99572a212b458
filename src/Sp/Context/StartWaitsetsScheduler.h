// The delayed start of the waitsets after Outlook's start-up: a one-shot timer of its own timer
// queue whose callback starts the waitsets of the store context manager. Scheduled at most once
// until it is unscheduled; unscheduling waits for a callback already running.
//   scheduler.ScheduleStartWaitSets();    // start-up complete
//   scheduler.UnscheduleStartWaitSets();  // the first sync request came first
#pragma once

#include <windows.h>

#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class StartWaitsetsScheduler {
public:
    static constexpr DWORD kStartDelayMs = 120000;

    explicit StartWaitsetsScheduler(DWORD dueMs = kStartDelayMs);
    virtual ~StartWaitsetsScheduler();
    StartWaitsetsScheduler(const StartWaitsetsScheduler &) = delete;
    StartWaitsetsScheduler &operator=(const StartWaitsetsScheduler &) = delete;

    void ScheduleStartWaitSets();
    void UnscheduleStartWaitSets();
    bool IsStartWaitsetsScheduled();
    static VOID CALLBACK OnStartWaitsetsAtStartup(PVOID scheduler, BOOLEAN fired);

protected:
    // What the due timer does: the store context manager's StartWaitsets.
    virtual void OnDue();

private:
    Util::CriticalSection m_cs;
    HANDLE m_hTimerQueue = INVALID_HANDLE_VALUE;
    HANDLE m_hTimer = INVALID_HANDLE_VALUE;
    DWORD m_dwDueMs;
};

}  // namespace Korvex::Store
