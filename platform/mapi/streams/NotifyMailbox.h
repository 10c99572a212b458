// Where notifications for one thread's advise sinks wait until that thread pumps its messages.
// Any thread may post; a hidden message-only window of the owning thread is woken with a message
// and hands the queued notifications, in order, to their sinks. The box lives as long as a sink
// uses it; what is queued when it goes, or once the owning thread has ended, is dropped.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>

#include "PendingNotification.h"
#include "common/HResultError.h"

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

class NotifyMailbox {
public:
    // The calling thread's box, made on first use; throws HResultError when its window cannot be made.
    static std::shared_ptr<NotifyMailbox> ForCurrentThread();

    explicit NotifyMailbox(HWND window) : m_window(window) {}
    NotifyMailbox(const NotifyMailbox &) = delete;
    NotifyMailbox &operator=(const NotifyMailbox &) = delete;

    void Post(std::unique_ptr<PendingNotification> pending);

private:
    using Queue = std::deque<std::unique_ptr<PendingNotification>>;

    static UINT WakeMessage();
    static HWND ThreadWindow();
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // On the owning thread: delivers what is queued, one at a time and outside the lock.
    void Drain();

    HWND m_window;
    std::mutex m_lock;
    Queue m_queue;
};

}  // namespace KvxMapi::Streams
