#include "NotificationHub.h"

#include "KvxMapiProfiles.h"
#include "common/ComPtr.h"

#include <mapicode.h>

#include <chrono>

namespace KvxMapi::Support {

using KvxPlatform::ComPtr;

namespace {

constexpr auto kIdle = std::chrono::milliseconds(1000);

// The notifications of a set that a subscription's mask takes.
std::vector<NOTIFICATION> Matching(ULONG mask, ULONG count, const NOTIFICATION *notifications)
{
    std::vector<NOTIFICATION> out;
    for (ULONG i = 0; i < count; ++i) {
        if (notifications[i].ulEventType & mask) {
            out.push_back(notifications[i]);
        }
    }
    return out;
}

}  // namespace

NotificationHub &NotificationHub::Instance()
{
    static NotificationHub *hub = new NotificationHub();
    return *hub;
}

ULONG NotificationHub::Subscribe(const std::vector<BYTE> &key, ULONG eventMask, ULONG flags, IMAPIAdviseSink *sink)
{
    std::lock_guard guard(m_lock);
    const ULONG connection = m_next++;
    m_subscriptions.emplace(connection,
                            Subscription{key, eventMask, flags, ComPtr<IMAPIAdviseSink>::Share(sink)});
    return connection;
}

SCODE NotificationHub::Unsubscribe(ULONG connection)
{
    ComPtr<IMAPIAdviseSink> sink;  // released outside the lock
    std::lock_guard guard(m_lock);
    auto it = m_subscriptions.find(connection);
    if (it == m_subscriptions.end()) {
        return MAPI_E_NOT_FOUND;
    }
    sink = std::move(it->second.sink);
    m_subscriptions.erase(it);
    return S_OK;
}

void NotificationHub::Notify(const std::vector<BYTE> &key, ULONG count, const NOTIFICATION *notifications)
{
    std::vector<std::pair<Subscription, std::vector<NOTIFICATION>>> now;
    std::vector<Delivery> later;
    {
        std::lock_guard guard(m_lock);
        for (const auto &[connection, s] : m_subscriptions) {
            if (s.key != key) {
                continue;
            }
            auto matching = Matching(s.mask, count, notifications);
            if (matching.empty()) {
                continue;
            }
            if (s.flags & NOTIFY_SYNC) {
                now.emplace_back(s, std::move(matching));
            } else {
                later.push_back({s.sink, std::make_unique<Streams::NotificationCopy>(
                                             static_cast<ULONG>(matching.size()), matching.data())});
            }
        }
    }
    for (auto &[s, matching] : now) {
        s.sink->OnNotify(static_cast<ULONG>(matching.size()), matching.data());
    }
    if (later.empty()) {
        return;
    }
    std::lock_guard guard(m_lock);
    for (auto &d : later) {
        m_queue.push_back(std::move(d));
    }
    if (m_running) {
        m_wake.notify_one();
        return;
    }
    // The thread keeps the module loaded while it runs.
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&NotificationHub::ThreadMain),
                         &self);
    DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, 0, &NotificationHub::ThreadMain, this, 0, &id);
    if (!thread) {
        if (self) {
            ::FreeLibrary(self);
        }
        m_queue.clear();
        return;
    }
    ::CloseHandle(thread);
    m_running = true;
    m_threadId = id;
}

DWORD NotificationHub::DeliveryThreadId() const
{
    std::lock_guard guard(m_lock);
    return m_running ? m_threadId : 0;
}

DWORD WINAPI NotificationHub::ThreadMain(LPVOID self)
{
    static_cast<NotificationHub *>(self)->Run();
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&NotificationHub::ThreadMain), &module);
    ::FreeLibraryAndExitThread(module, 0);
    return 0;
}

void NotificationHub::Run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_queue.empty()) {
            m_wake.wait_for(lock, kIdle, [this] { return !m_queue.empty(); });
            if (m_queue.empty()) {
                m_running = false;
                m_threadId = 0;
                return;
            }
        }
        Delivery next = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        next.sink->OnNotify(next.notifications->Count(), next.notifications->Notifications());
        next = Delivery();
        lock.lock();
    }
}

}  // namespace KvxMapi::Support
