// The worker-thread base and its event wrapper: start, stop with the caller's window messages
// flowing, the suspend/resume handshake, and the waits over two and three handles.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "Context/CEvent.h"
#include "Context/CThread.h"
#include "LogCapture.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Util::LogBits::General;

// Runs until its stop event is set; counts its runs.
class StopWatchingThread : public CThread {
public:
    StopWatchingThread() : CThread(L"TestThread") {}
    DWORD ThreadMain() override
    {
        ++runs;
        m_stopEvent.Wait(INFINITE);
        if (postTo) {
            // Arrives while the owner waits in StopThread.
            PostMessageW(postTo, WM_APP, 0, 0);
            Sleep(200);
        }
        return 7;
    }
    CEvent &Stop() { return m_stopEvent; }
    // Leaves the object a handle of its thread that cannot be waited on; answers the real one.
    HANDLE TakeAwayTheWait()
    {
        HANDLE real = m_hThread;
        DuplicateHandle(GetCurrentProcess(), real, GetCurrentProcess(), &m_hThread, THREAD_QUERY_LIMITED_INFORMATION,
                        FALSE, 0);
        return real;
    }

    std::atomic<int> runs{0};
    HWND postTo = nullptr;
};

// Ends by itself.
class ShortThread : public CThread {
public:
    ShortThread() : CThread(L"Short") {}
    DWORD ThreadMain() override
    {
        ++runs;
        return 0;
    }
    CEvent &Stop() { return m_stopEvent; }
    std::atomic<int> runs{0};
};

// Watches only its gate (auto-reset), not its stop event.
class GatedThread : public CThread {
public:
    GatedThread() : CThread(L"Gated") {}
    DWORD ThreadMain() override
    {
        ++runs;
        WaitForSingleObject(gate, 5000);
        return 0;
    }
    CEvent &Stop() { return m_stopEvent; }
    HANDLE gate = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> runs{0};
};

// Counts the work it is given; parks on a suspend request.
class WorkerThread : public CThread {
public:
    WorkerThread() : CThread(L"Worker") {}
    DWORD ThreadMain() override
    {
        for (;;) {
            switch (WaitForWork(work)) {
            case WaitOutcome::Stop:
                return 0;
            case WaitOutcome::Work:
                ++done;
                SetEvent(doneEvent);
                break;
            case WaitOutcome::Failed:
                return 1;
            }
        }
    }
    bool Parked() { return m_suspendedEvent.Wait(0) == WAIT_OBJECT_0; }
    bool ResumeSignalled() { return m_resumeEvent.Wait(0) == WAIT_OBJECT_0; }

    CEvent work{nullptr, TRUE, FALSE, nullptr};
    HANDLE doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> done{0};
};

bool WaitUntilEnded(CThread &thread)
{
    for (int i = 0; i < 500 && thread.IsRunning(); ++i) {
        Sleep(10);
    }
    return !thread.IsRunning();
}

int g_appMessages = 0;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_APP) {
        ++g_appMessages;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(CThreadTest, StartsOnceWhileRunningAndStopsWithTheCallersMessagesDispatched)
{
    LogCapture log;
    WNDCLASSW wc{};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KvxCThreadTestWindow";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    g_appMessages = 0;

    StopWatchingThread thread;
    thread.postTo = window;
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.StartThread());
    EXPECT_NE(thread.ThreadId(), 0u);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(log.Count(General, L"thread 'TestThread' was started"), 1u);

    // A second start is refused and leaves a set stop event as it was.
    while (thread.runs == 0) {
        Sleep(1);
    }
    thread.postTo = nullptr;
    EXPECT_FALSE(thread.StartThread());
    thread.postTo = window;
    EXPECT_EQ(thread.runs, 1);

    EXPECT_TRUE(thread.StopThread());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(g_appMessages, 1);
    EXPECT_EQ(log.Count(General, L"WAIT_OBJECT_0+1 signaled"), 1u);
    EXPECT_EQ(log.Count(General, L"thread 'TestThread' was terminated"), 1u);
    // No thread any more: answered at once.
    EXPECT_TRUE(thread.StopThread());
    DestroyWindow(window);
}

TEST(CThreadTest, RefusedStartDoesNotResetTheStopEventAndALaterStartDoes)
{
    GatedThread thread;
    ASSERT_TRUE(thread.StartThread());
    thread.Stop().Set();
    EXPECT_FALSE(thread.StartThread());
    EXPECT_EQ(thread.Stop().Wait(0), WAIT_OBJECT_0);
    SetEvent(thread.gate);
    ASSERT_TRUE(thread.StopThread());
    thread.Stop().Set();
    ASSERT_TRUE(thread.StartThread());
    EXPECT_EQ(thread.Stop().Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(thread.gate);
    EXPECT_TRUE(thread.StopThread());
    EXPECT_EQ(thread.runs, 2);
    CloseHandle(thread.gate);
}

TEST(CThreadTest, BodyThatEndedByItselfCanBeStartedAgain)
{
    ShortThread thread;
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(WaitUntilEnded(thread));
    thread.Stop().Set();
    ASSERT_TRUE(thread.StartThread());
    EXPECT_EQ(thread.Stop().Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(WaitUntilEnded(thread));
    EXPECT_EQ(thread.runs, 2);
    EXPECT_TRUE(thread.StopThread());
}

TEST(CThreadTest, StopAnswersFalseWhenTheWaitFails)
{
    LogCapture log;
    StopWatchingThread thread;
    ASSERT_TRUE(thread.StartThread());
    // The object's handle cannot be waited on: the wait fails instead of waiting. (A closed
    // handle would not do: its value may be handed out again before the wait.)
    HANDLE own = thread.TakeAwayTheWait();
    ASSERT_NE(own, thread.ThreadHandle());
    EXPECT_FALSE(thread.StopThread());
    EXPECT_EQ(log.Count(General, L"MsgWaitForMultipleObjects returned 0xffffffff"), 1u);
    EXPECT_EQ(WaitForSingleObject(own, 5000), WAIT_OBJECT_0);
    CloseHandle(thread.ThreadHandle());
    CloseHandle(own);
}

TEST(CThreadTest, SuspendedWorkerDoesNoWorkUntilResumedAndStopsWhileParked)
{
    WorkerThread thread;
    EXPECT_TRUE(thread.ResumeThread());
    EXPECT_FALSE(thread.ResumeSignalled());
    ASSERT_TRUE(thread.StartThread());

    thread.work.Set();
    ASSERT_EQ(WaitForSingleObject(thread.doneEvent, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(thread.done, 1);

    ASSERT_TRUE(thread.SuspendThread());
    EXPECT_TRUE(thread.Parked());
    thread.work.Set();
    EXPECT_EQ(WaitForSingleObject(thread.doneEvent, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(thread.done, 1);

    ASSERT_TRUE(thread.ResumeThread());
    ASSERT_EQ(WaitForSingleObject(thread.doneEvent, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(thread.done, 2);
    EXPECT_FALSE(thread.Parked());

    ASSERT_TRUE(thread.SuspendThread());
    EXPECT_TRUE(thread.StopThread());
    EXPECT_FALSE(thread.Parked());
    EXPECT_FALSE(thread.ResumeSignalled());
    CloseHandle(thread.doneEvent);
}

TEST(CEventTest, WaitsAnswerTheIndexOfTheSignalledHandle)
{
    CEvent first(nullptr, TRUE, FALSE, nullptr);
    CEvent second(nullptr, TRUE, FALSE, nullptr);
    CEvent third(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(first.CreationError(), 0u);
    HANDLE raw = third.Handle();

    struct Case {
        CEvent *signalled;
        DWORD two;    // over first and second
        DWORD three;  // over first, second and third
        DWORD mixed;  // over first, the second's raw handle and a pointer to the third's
    } cases[] = {
        {nullptr, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {&first, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {&second, WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 1},
        {&third, WAIT_TIMEOUT, WAIT_OBJECT_0 + 2, WAIT_OBJECT_0 + 2},
    };
    for (const Case &c : cases) {
        if (c.signalled) {
            EXPECT_TRUE(c.signalled->Set());
        }
        EXPECT_EQ(first.WaitAny(&second, FALSE, 0), c.two);
        EXPECT_EQ(first.WaitAny(&second, &third, FALSE, 0), c.three);
        EXPECT_EQ(first.WaitAny(second.Handle(), &raw, FALSE, 0), c.mixed);
        if (c.signalled) {
            EXPECT_TRUE(c.signalled->Reset());
            EXPECT_EQ(c.signalled->Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
        }
    }
    // An absent event is waited on as an empty handle, which fails the wait.
    first.Set();
    EXPECT_EQ(first.WaitAny(nullptr, FALSE, 0), static_cast<DWORD>(WAIT_FAILED));
    EXPECT_EQ(first.WaitAny(second.Handle(), nullptr, FALSE, 0), static_cast<DWORD>(WAIT_FAILED));
    EXPECT_EQ(first.Wait(0), WAIT_OBJECT_0);

    first.Close();
    EXPECT_EQ(first.Handle(), nullptr);
    first.Close();
}

TEST(CEventTest, NamedEventRecordsThatItAlreadyExisted)
{
    CEvent created(nullptr, TRUE, FALSE, L"KvxCEventTest_Named");
    ASSERT_NE(created.Handle(), nullptr);
    EXPECT_NE(created.CreationError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CEvent opened(nullptr, TRUE, FALSE, L"KvxCEventTest_Named");
    EXPECT_EQ(opened.CreationError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    created.Set();
    EXPECT_EQ(opened.Wait(0), WAIT_OBJECT_0);
}

}  // namespace

namespace {

TEST(CThreadTest, SuspendAnswersAtOnceForAThreadThatNeverStartedOrHasEnded)
{
    ShortThread thread;
    EXPECT_FALSE(thread.SuspendThread());
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(WaitUntilEnded(thread));
    EXPECT_FALSE(thread.SuspendThread());
    EXPECT_TRUE(thread.ResumeThread());
    EXPECT_TRUE(thread.StopThread());
}

}  // namespace
