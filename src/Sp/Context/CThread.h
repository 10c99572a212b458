// Base of the provider's worker threads that other threads start, stop, suspend and resume. The
// derived class supplies ThreadMain; whoever destroys it stops the thread first (the destructor
// neither stops the thread nor closes its handle).
#pragma once

#include <windows.h>

#include <string>

#include "Context/CEvent.h"

class CThread {
public:
    explicit CThread(const wchar_t *name);
    virtual ~CThread();
    CThread(const CThread &) = delete;
    CThread &operator=(const CThread &) = delete;

    virtual DWORD ThreadMain() = 0;

    // Called by the thread's owner, never by the thread itself; one owner at a time.
    bool StartThread();
    bool StopThread();
    bool SuspendThread();
    bool ResumeThread();
    bool IsRunning();

    DWORD ThreadId() const { return m_dwThreadId; }
    HANDLE ThreadHandle() const { return m_hThread; }
    const std::wstring &ThreadName() const { return m_threadName; }

protected:
    enum class WaitOutcome { Stop, Work, Failed };
    // The body's wait of a thread that can be suspended: answers Stop when asked to end, Work (the
    // work event reset) when there is work, Failed (logged) when the wait failed. A suspend request
    // parks the thread here until it is resumed (the wait goes on) or stopped.
    WaitOutcome WaitForWork(CEvent &work);

    HANDLE m_hThread = nullptr;
    CEvent m_stopEvent;
    CEvent m_suspendRequestEvent;
    CEvent m_resumeEvent;
    CEvent m_suspendedEvent;

private:
    static DWORD WINAPI StartRoutine(LPVOID parameter);

    DWORD m_dwThreadId = 0;
    bool m_bSuspended = false;
    std::wstring m_threadName;
};
