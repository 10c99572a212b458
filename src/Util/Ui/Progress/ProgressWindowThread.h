// What the progress windows share: the user-interface thread each window runs on (started once,
// named "PROGRESS" in the log, pumping the window's messages) and the count of user interfaces that
// let a window show (AddUIInstance). Internal to the utility library.
#pragma once

#include <windows.h>

namespace Korvex::Util {

class ProgressWindowThread {
public:
    ProgressWindowThread(const ProgressWindowThread &) = delete;
    ProgressWindowThread &operator=(const ProgressWindowThread &) = delete;

    HANDLE ThreadHandle() const { return m_hThread; }
    DWORD ThreadId() const { return m_dwThreadId; }

protected:
    ProgressWindowThread() = default;
    virtual ~ProgressWindowThread();

    // Starts the thread once; it names itself and calls RealThreadMain. With holdLibrary the
    // thread keeps this library loaded while it runs and gives it back as it ends, so a window may
    // outlive its callers. False when no thread runs.
    bool StartWindowThread(bool holdLibrary);
    // Runs on the window's thread. It may delete the object as its last act.
    virtual void RealThreadMain() = 0;

    // Pumps the thread's messages, the dialog's through IsDialogMessage while it exists, until
    // WM_QUIT. A failed GetMessage ends the loop too: its error code is returned, else 0.
    static DWORD PumpMessages(HWND dialog);

    // The count of user interfaces; a window shows only while it is above 0.
    static void AddUIInstance(long &count) { InterlockedIncrement(&count); }
    static void ReleaseUIInstance(long &count) { InterlockedDecrement(&count); }
    static int IsUIEnabled(long &count) { return InterlockedCompareExchange(&count, 0, 0) > 0 ? 1 : 0; }

    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;

private:
    static DWORD WINAPI ThreadMain(void *self);

    bool m_bHoldsLibrary = false;
};

}  // namespace Korvex::Util
