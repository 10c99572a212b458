/*
 * Runs a window's RealThreadMain on a thread of its own and supplies the message loop for it.
 * StartWindowThread creates the thread, optionally with a reference on the library, and ThreadMain
 * drops that reference as the thread's final step.
 */
#include "Ui/Progress/ProgressWindowThread.h"

#include "Logging/KVXLogging.h"

extern KVXLogging g_logger;

namespace Korvex::Util {

extern HINSTANCE g_hToolsModule;

ProgressWindowThread::~ProgressWindowThread()
{
    // Closing the handle neither stops the thread nor waits for it.
    if (m_hThread) {
        CloseHandle(m_hThread);
    }
}

bool ProgressWindowThread::StartWindowThread(bool holdLibrary)
{
    // The handle is kept after the thread ends, so a later call returns true without starting
    // another.
    if (m_hThread) {
        return true;
    }
    HMODULE self = nullptr;
    if (holdLibrary &&
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadMain), &self)) {
        return false;
    }
    // Must be set before CreateThread, since the new thread reads it at once.
    m_bHoldsLibrary = holdLibrary;
    m_hThread = CreateThread(nullptr, 0, ThreadMain, this, 0, &m_dwThreadId);
    if (!m_hThread && self) {
        FreeLibrary(self);
    }
    return m_hThread != nullptr;
}

DWORD WINAPI ProgressWindowThread::ThreadMain(void *self)
{
    auto *window = static_cast<ProgressWindowThread *>(self);
    // Read first: the window may be gone once it has run.
    const bool holdsLibrary = window->m_bHoldsLibrary;
    g_logger.SetThreadName(L"PROGRESS", 1, 0, 0, L"");
    window->RealThreadMain();
    if (holdsLibrary) {
        // Frees and exits in one call: after a plain FreeLibrary the code to return to might
        // already be unmapped.
        FreeLibraryAndExitThread(g_hToolsModule, 0);
    }
    return 0;
}

DWORD ProgressWindowThread::PumpMessages(HWND dialog)
{
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return 0;
        }
        if (got == -1) {
            return GetLastError();
        }
        // Once the dialog is destroyed, the thread's remaining messages still get dispatched.
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace Korvex::Util
