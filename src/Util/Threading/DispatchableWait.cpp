#include "Threading/DispatchableWait.h"

#include "Logging/CLogBlock.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/ThreadFlags.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\DispatchableWait.cpp";
const wchar_t kFunction[] = L"Korvex::Util::DispatchableWait";

template <typename... Args>
void Comment(DWORD level, const wchar_t *format, Args... args)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, level, nullptr, nullptr, 0, false)(format, args...);
}

// Dispatches what the thread's queue holds of the system's own message range. A quit request is
// kept for the caller's message loop rather than swallowed here; the return says whether one came.
bool DispatchMessages(int &quitCode)
{
    bool quit = false;
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0x7FFF, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            quitCode = static_cast<int>(message.wParam);
            continue;
        }
        Comment(LogBits::Detailed, L"    Dispatching message 0x%x. HWND 0x%x", message.message,
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(message.hwnd)));
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return quit;
}

}  // namespace

int DispatchableWait(HANDLE handle, DWORD timeoutMs, HANDLE stopEvent)
{
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, kFunction, L"");
    Set_InDispatchableWait(1);
    const DWORD start = GetTickCount();
    HANDLE handles[2] = {handle, stopEvent};
    const DWORD count = stopEvent == INVALID_HANDLE_VALUE ? 1 : 2;
    DWORD remaining = timeoutMs;
    int result = 0;
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        const DWORD given = remaining;
        DWORD wait = MsgWaitForMultipleObjects(count, handles, FALSE, remaining, QS_ALLINPUT);
        Comment(LogBits::Detailed, L"MsgWaitForMultipleObjects returned");
        bool done = true;
        if (wait == WAIT_OBJECT_0 + count) {
            Comment(LogBits::Detailed, L">Msg");
            quit = DispatchMessages(quitCode) || quit;
            Comment(LogBits::Detailed, L"<Msg");
            done = false;
        } else if (count == 2 && wait == WAIT_OBJECT_0 + 1) {
            Comment(LogBits::Detailed, L">WAIT_OBJECT_0 + 1 - STOP EVENT");
            TraceVarArgs(true, true, 0, LogBits::Warning, kSource, kFunction, __LINE__, false)(
                L"Wait interrupted - shutting down");
            Comment(LogBits::Detailed, L"<WAIT_OBJECT_0 + 1 - STOP EVENT");
        } else if (wait == WAIT_OBJECT_0) {
            Comment(LogBits::Detailed, L">WAIT_OBJECT_0");
            result = 1;
            Comment(LogBits::Detailed, L"<WAIT_OBJECT_0");
        } else {
            Comment(LogBits::Detailed, L">default");
            Comment(LogBits::Detailed, L">default");
        }
        if (timeoutMs != INFINITE) {
            Comment(LogBits::General, L"TimeLeft %dms", static_cast<int>(given));
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= timeoutMs) {
                Comment(LogBits::General, L"TimeOut reached...exiting");
                break;
            }
            remaining = timeoutMs - elapsed;
        }
        if (done) {
            break;
        }
    }
    if (quit) {
        PostQuitMessage(quitCode);
    }
    Set_InDispatchableWait(0);
    return result;
}

}  // namespace Korvex::Util
