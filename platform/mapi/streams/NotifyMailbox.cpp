/*
 * Carries notifications from a posting thread to the thread that owns the box: Post queues one and
 * posts a wake message, WindowProc receives it on the owning thread, and Drain empties the queue.
 * Window and box are found through thread-local variables, so ForCurrentThread must run on the
 * thread that is to receive, and that thread must pump messages.
 */
#include "NotifyMailbox.h"

#include <mapidefs.h>

#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

namespace {

constexpr wchar_t kClassName[] = L"KorvexMapiNotifyWindow";

HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The thread's window goes with the thread; nothing here depends on code running at thread end.
thread_local HWND t_window = nullptr;
// Weak, so the thread itself does not keep the box alive; once it is gone, ForCurrentThread builds
// a new one on the same window.
thread_local std::weak_ptr<NotifyMailbox> t_mailbox;

}  // namespace

UINT NotifyMailbox::WakeMessage()
{
    static const UINT message = RegisterWindowMessageA(szMAPINotificationMsg);
    return message;
}

HWND NotifyMailbox::ThreadWindow()
{
    if (t_window != nullptr && IsWindow(t_window)) {
        return t_window;
    }
    // Registered once per process; initialising the static is thread-safe, so two threads starting
    // together share one atom.
    static const ATOM atom = [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &NotifyMailbox::WindowProc;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    if (atom == 0 || WakeMessage() == 0) {
        throw HResultError(MAPI_E_CALL_FAILED);
    }
    t_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (t_window == nullptr) {
        throw HResultError(MAPI_E_CALL_FAILED);
    }
    return t_window;
}

std::shared_ptr<NotifyMailbox> NotifyMailbox::ForCurrentThread()
{
    if (auto mailbox = t_mailbox.lock()) {
        return mailbox;
    }
    auto mailbox = std::make_shared<NotifyMailbox>(ThreadWindow());
    t_mailbox = mailbox;
    return mailbox;
}

void NotifyMailbox::Post(std::unique_ptr<PendingNotification> pending)
{
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(pending));
    }
    if (!PostMessageW(m_window, WakeMessage(), 0, 0)) {
        // The owning thread has ended: nothing queued will ever be delivered.
        Queue dropped;
        // dropped is declared before the lock, so the notifications are freed after the unlock.
        std::lock_guard lock(m_lock);
        dropped.swap(m_queue);
    }
}

void NotifyMailbox::Drain()
{
    for (;;) {
        std::unique_ptr<PendingNotification> next;
        {
            // Held just long enough to take one entry, because a sink called by Deliver may post
            // again and m_lock is not recursive. After a burst the first wake may empty the queue,
            // and later ones return here.
            std::lock_guard lock(m_lock);
            if (m_queue.empty()) {
                return;
            }
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        next->Deliver();
    }
}

LRESULT CALLBACK NotifyMailbox::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WakeMessage()) {
        // The local shared_ptr keeps the box alive through Drain even if a sink releases the last
        // other reference.
        if (auto mailbox = t_mailbox.lock()) {
            mailbox->Drain();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace KvxMapi::Streams
