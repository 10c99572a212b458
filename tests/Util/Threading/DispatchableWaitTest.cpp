// Waiting while the thread's window messages keep flowing, and the message box that closes itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LogCapture.h"
#include "ScriptedUi.h"
#include "Threading/DispatchableWait.h"
#include "Ui/UiSeam.h"

namespace {

using Korvex::Test::LogCapture;
using namespace Korvex::Util;

// Owns one manual-reset event. A wait that succeeds leaves it signalled, so nothing has to signal
// it again. Copying is deleted because two owners would close the same handle twice.
class Event {
public:
    explicit Event(bool signalled = false) : m_handle(CreateEventW(nullptr, TRUE, signalled, nullptr)) {}
    ~Event() { CloseHandle(m_handle); }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

TEST(DispatchableWait, OutcomesOfOneWait)
{
    // One wait: the state of both events before it starts, the result it must return and the log
    // line that says why it ended.
    struct Case {
        const char *what;
        bool handleSignalled;
        bool stopSignalled;
        bool noStopEvent;  // INVALID_HANDLE_VALUE: the handle alone
        bool nullStopEvent;
        DWORD timeoutMs;
        int expected;
        const wchar_t *line;  // written once
        DWORD level;
    };
    const Case cases[] = {
        {"signalled", true, false, true, false, 1000, 1, L">WAIT_OBJECT_0", LogBits::Detailed},
        {"time-out of 0", false, false, true, false, 0, 0, L"TimeOut reached...exiting", LogBits::General},
        {"short time-out, handle alone", false, false, true, false, 30, 0, L"TimeOut reached...exiting",
         LogBits::General},
        {"stop event", false, true, false, false, 1000, 0, L"Wait interrupted - shutting down", LogBits::Warning},
        {"signalled and stop event: the handle wins", true, true, false, false, 1000, 1, L">WAIT_OBJECT_0",
         LogBits::Detailed},
        {"a null stop event fails the wait", false, false, false, true, 1000, 0, L">default", LogBits::Detailed},
        {"signalled, no time limit", true, false, true, false, INFINITE, 1, L">WAIT_OBJECT_0", LogBits::Detailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Event handle(c.handleSignalled);
        Event stop(c.stopSignalled);
        // noStopEvent is looked at first, so nullStopEvent counts just where noStopEvent is false.
        // Where both are false, the real event is passed, signalled or not.
        HANDLE stopArgument = c.noStopEvent ? INVALID_HANDLE_VALUE : c.nullStopEvent ? nullptr : stop.Get();
        LogCapture capture;
        const DWORD start = GetTickCount();
        EXPECT_EQ(c.expected, DispatchableWait(handle.Get(), c.timeoutMs, stopArgument));
        // The long finite cases wait up to 1000 ms, so staying under 900 shows that they ended for
        // their own reason and not by timing out. The unsigned difference stays right even if the
        // tick count wraps to 0 between the two calls.
        EXPECT_LT(GetTickCount() - start, 900u);
        // The failing wait must write its line twice, the others once. Making a std::wstring of
        // one side compares the texts; two plain pointers would be compared by address.
        EXPECT_EQ(c.line == std::wstring(L">default") ? 2u : 1u, capture.Count(c.level, c.line));
        // The remaining time is logged for a finite limit, even for 0, and not for INFINITE.
        EXPECT_EQ(c.timeoutMs == INFINITE ? 0u : 1u, capture.Count(LogBits::General, L"TimeLeft "));
    }
}

// A window of the waiting thread that signals the event when it receives its message.
struct Receiver {
    // A window procedure has no object of its own, so the event handle reaches it through the
    // window's user data.
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // WM_USER is 0x400, so this message is the 0x401 that the log line in the test below
        // names.
        if (message == WM_USER + 1) {
            SetEvent(reinterpret_cast<HANDLE>(GetWindowLongPtrW(window, GWLP_USERDATA)));
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

TEST(DispatchableWait, PostedMessagesKeepFlowing)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Receiver::Proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KvxWaitReceiver";
    RegisterClassW(&windowClass);
    // A message-only window is never shown but still has messages posted to it. They land in the
    // queue of the creating thread, which is the thread that waits below.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, window);
    Event handled;
    // Must be stored before the poster starts, since the procedure signals whatever handle it
    // finds here.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handled.Get()));

    // Only the message can end the wait: the other thread posts it, then a quit request that the
    // wait must leave in the queue.
    std::thread poster([window] {
        // Gives the wait time to begin, so that the message arrives while the thread is already
        // waiting.
        Sleep(50);
        PostMessageW(window, WM_USER + 1, 0, 0);
    });
    LogCapture capture;
    EXPECT_EQ(1, DispatchableWait(handled.Get(), 5000, INVALID_HANDLE_VALUE));
    poster.join();
    EXPECT_EQ(1u, capture.Count(LogBits::Detailed, L">Msg"));
    EXPECT_EQ(1u, capture.Count(LogBits::Detailed, L"    Dispatching message 0x401."));

    Event never;
    PostQuitMessage(7);
    // Nothing signals this event, so the result 0 comes from the 30 ms limit with the quit request
    // pending.
    EXPECT_EQ(0, DispatchableWait(never.Get(), 30, INVALID_HANDLE_VALUE));
    MSG message{};
    // Finds nothing if the wait swallowed the request. Removing it here also keeps it from later
    // tests on this thread. The exit code 7 travels in wParam.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(7u, message.wParam);
    DestroyWindow(window);
}

TEST(MessageBoxTimeout, GoesThroughTheSeamWithItsTimeOut)
{
    Korvex::Test::ScriptedUi ui;
    // The script names a part of the box's text, and its answer must come back as the function's
    // result.
    ui.ExpectMessageBox(L"closes itself", IDNO);
    EXPECT_EQ(IDNO, MessageBoxTimeout(nullptr, L"This box closes itself", L"Caption", MB_YESNO, 1031, 2500));
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(1u, ui.Requests().size());
    const UiRequest request = ui.Requests()[0];
    EXPECT_EQ(L"Caption", request.caption);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO), request.type);
    EXPECT_EQ(1031, request.languageId);
    EXPECT_EQ(2500u, request.timeoutMs);
}

}  // namespace
