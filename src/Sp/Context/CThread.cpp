#include "Context/CThread.h"

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

using namespace Korvex::Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\CThread.cpp";

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false);
}

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

}  // namespace

CThread::CThread(const wchar_t *name)
    : m_stopEvent(nullptr, TRUE, FALSE, nullptr),
      m_suspendRequestEvent(nullptr, TRUE, FALSE, nullptr),
      m_resumeEvent(nullptr, TRUE, FALSE, nullptr),
      m_suspendedEvent(nullptr, TRUE, FALSE, nullptr),
      m_threadName(name ? name : L"")
{
}

// The members go in reverse order: suspended, resume, suspend-request and stop event.
CThread::~CThread() = default;

DWORD WINAPI CThread::StartRoutine(LPVOID parameter)
{
    if (!parameter) {
        return 0xFFFFFFFF;
    }
    return static_cast<CThread *>(parameter)->ThreadMain();
}

bool CThread::StartThread()
{
    CLogBlock block(AreaGeneral, FnInternal, L"CThread::StartThread", std::wstring());
    if (IsRunning()) {
        return false;
    }
    m_stopEvent.Reset();
    if (m_stopEvent.CreationError() != 0) {
        return false;
    }
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CThread::StartRoutine, this, 0, &id);
    if (!thread) {
        return false;
    }
    // A body that ended by itself left its handle open.
    if (m_hThread) {
        CloseHandle(m_hThread);
    }
    m_hThread = thread;
    m_dwThreadId = id;
    Comment()(L"thread '%s' was started", m_threadName.c_str());
    return true;
}

bool CThread::StopThread()
{
    CLogBlock block(AreaGeneral, FnInternal, L"CThread::StopThread", std::wstring());
    if (!m_hThread) {
        return true;
    }
    if (!m_stopEvent.Set()) {
        Comment()(L"thread '%s' was terminated 2", m_threadName.c_str());
        return false;
    }
    Comment()(L"Waiting for thread to die");
    for (;;) {
        DWORD result = MsgWaitForMultipleObjects(1, &m_hThread, FALSE, INFINITE, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) {
            Comment()(L"WAIT_OBJECT_0 signaled");
            CloseHandle(m_hThread);
            m_hThread = nullptr;
            Comment()(L"thread '%s' was terminated", m_threadName.c_str());
            return true;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            Comment()(L"WAIT_OBJECT_0+1 signaled");
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        Comment()(L"MsgWaitForMultipleObjects returned 0x%x", static_cast<unsigned>(result));
        if (result != WAIT_OBJECT_0 + 1) {
            // A failed wait fails again at once.
            return false;
        }
    }
}

bool CThread::SuspendThread()
{
    CLogBlock block(AreaGeneral, FnInternal, L"CThread::SuspendThread", std::wstring());
    // A thread that never started or has already ended would never acknowledge.
    if (!m_hThread || !IsRunning() || !m_suspendRequestEvent.Set()) {
        return false;
    }
    HANDLE handles[2] = {m_suspendedEvent.Handle(), m_hThread};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
        m_suspendRequestEvent.Reset();
        return false;
    }
    Comment()(L"thread '%s' was suspended", m_threadName.c_str());
    m_bSuspended = true;
    return true;
}

bool CThread::ResumeThread()
{
    if (!m_bSuspended) {
        return true;
    }
    m_bSuspended = false;
    return m_resumeEvent.Set() != FALSE;
}

bool CThread::IsRunning()
{
    DWORD code = 0;
    if (m_hThread && !GetExitCodeThread(m_hThread, &code)) {
        code = 0;
    }
    return code == STILL_ACTIVE;
}

CThread::WaitOutcome CThread::WaitForWork(CEvent &work)
{
    for (;;) {
        DWORD result = m_stopEvent.WaitAny(&work, &m_suspendRequestEvent, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) {
            return WaitOutcome::Stop;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            work.Reset();
            return WaitOutcome::Work;
        }
        if (result != WAIT_OBJECT_0 + 2) {
            ErrorLine(L"CThread::WaitForWork", __LINE__)(
                L"Waiting for the stop, work and suspend events of thread '%s' failed: 0x%x",
                m_threadName.c_str(), static_cast<unsigned>(result));
            return WaitOutcome::Failed;
        }
        m_suspendedEvent.Set();
        m_suspendRequestEvent.Reset();
        DWORD parked = m_resumeEvent.WaitAny(&m_stopEvent, FALSE, INFINITE);
        m_suspendedEvent.Reset();
        m_resumeEvent.Reset();
        if (parked != WAIT_OBJECT_0) {
            return WaitOutcome::Stop;
        }
    }
}
