// Subscriptions of advise sinks to notification keys (IMAPISupport::Subscribe), and the delivery of
// what a provider raises with Notify: a subscription made with NOTIFY_SYNC hears it at once, on the
// raising thread; the others hear it on MAPI's notification thread, one delivery after another. The
// thread starts with the first delivery and ends after a quiet second.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "common/ComPtr.h"
#include "streams/NotificationCopy.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KvxMapi::Support {

using KvxPlatform::ComPtr;

class NotificationHub {
public:
    // The process's hub; it is never destroyed, since its thread may still run at unload.
    static NotificationHub &Instance();

    ULONG Subscribe(const std::vector<BYTE> &key, ULONG eventMask, ULONG flags, IMAPIAdviseSink *sink);
    // MAPI_E_NOT_FOUND for an unknown connection.
    SCODE Unsubscribe(ULONG connection);
    void Notify(const std::vector<BYTE> &key, ULONG count, const NOTIFICATION *notifications);
    // The thread that delivers (0 while none runs); for tests.
    DWORD DeliveryThreadId() const;

private:
    struct Subscription {
        std::vector<BYTE> key;
        ULONG mask;
        ULONG flags;
        ComPtr<IMAPIAdviseSink> sink;
    };
    struct Delivery {
        ComPtr<IMAPIAdviseSink> sink;
        std::unique_ptr<Streams::NotificationCopy> notifications;
    };

    NotificationHub() = default;
    static DWORD WINAPI ThreadMain(LPVOID self);
    void Run();

    mutable std::mutex m_lock;
    std::map<ULONG, Subscription> m_subscriptions;
    ULONG m_next = 1;
    std::deque<Delivery> m_queue;
    std::condition_variable m_wake;
    bool m_running = false;
    DWORD m_threadId = 0;
};

}  // namespace KvxMapi::Support
