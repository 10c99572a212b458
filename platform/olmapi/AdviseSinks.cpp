#include "AdviseSinks.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace KvxOlmapi {

struct AdviseSinks::Entry {
    Entry(IMAPIOfflineNotify *notify, ULONG token, ULONG client, ULONG mask, const void *by)
        : sink(notify), adviseToken(token), clientToken(client), stateMask(mask), owner(by)
    {
        sink->AddRef();
    }
    ~Entry()
    {
        if (sink != nullptr) {
            sink->Release();
        }
    }
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    IMAPIOfflineNotify *sink;  // null once the registration is removed
    ULONG adviseToken;
    ULONG clientToken;
    ULONG stateMask;
    const void *owner;
    bool removed = false;
};

ULONG AdviseSinks::Add(IMAPIOfflineNotify *sink, ULONG clientToken, ULONG stateMask, const void *owner)
{
    std::lock_guard lock(m_mutex);
    ULONG token = m_nextToken++;
    if (m_nextToken == 0) {
        m_nextToken = 1;
    }
    m_entries.push_back(std::make_shared<Entry>(sink, token, clientToken, stateMask, owner));
    return token;
}

bool AdviseSinks::Remove(ULONG token, const void *owner)
{
    std::vector<EntryPtr> taken;  // released after the lock
    std::unique_lock lock(m_mutex);
    auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const EntryPtr &entry) {
        return entry->adviseToken == token && entry->owner == owner;
    });
    if (found == m_entries.end()) {
        return false;
    }
    taken.push_back(*found);
    m_entries.erase(found);
    std::vector<IMAPIOfflineNotify *> sinks = Detach(lock, taken);
    lock.unlock();
    ReleaseAll(sinks);
    return true;
}

void AdviseSinks::RemoveAll(const void *owner)
{
    std::vector<EntryPtr> taken;
    std::unique_lock lock(m_mutex);
    auto mine = std::stable_partition(m_entries.begin(), m_entries.end(),
                                      [&](const EntryPtr &entry) { return entry->owner != owner; });
    std::move(mine, m_entries.end(), std::back_inserter(taken));
    m_entries.erase(mine, m_entries.end());
    std::vector<IMAPIOfflineNotify *> sinks = Detach(lock, taken);
    lock.unlock();
    ReleaseAll(sinks);
}

std::vector<IMAPIOfflineNotify *> AdviseSinks::Detach(std::unique_lock<std::mutex> &lock,
                                                      std::vector<EntryPtr> &entries)
{
    for (const EntryPtr &entry : entries) {
        entry->removed = true;
    }
    // A sink that unadvises from inside its own notification is not waited for.
    m_callEnded.wait(lock, [&] {
        return m_callThread == GetCurrentThreadId() ||
               std::none_of(entries.begin(), entries.end(),
                            [&](const EntryPtr &entry) { return entry.get() == m_inCall; });
    });
    // The registrations' references go now, not when a delivery that still holds the entries
    // ends: the caller may destroy its sink as soon as the registration is gone.
    std::vector<IMAPIOfflineNotify *> sinks;
    for (const EntryPtr &entry : entries) {
        sinks.push_back(std::exchange(entry->sink, nullptr));
    }
    return sinks;
}

void AdviseSinks::ReleaseAll(const std::vector<IMAPIOfflineNotify *> &sinks)
{
    for (IMAPIOfflineNotify *sink : sinks) {
        sink->Release();
    }
}

void AdviseSinks::Deliver(const StateChange &change)
{
    std::vector<EntryPtr> targets;
    {
        std::lock_guard lock(m_mutex);
        std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(targets),
                     [&](const EntryPtr &entry) { return (entry->stateMask & change.mask) != 0; });
    }
    static constexpr MAPIOFFLINE_NOTIFY_TYPE kSequence[] = {
        MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_START,
        MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE,
        MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_DONE,
    };
    for (MAPIOFFLINE_NOTIFY_TYPE type : kSequence) {
        for (const EntryPtr &entry : targets) {
            MAPIOFFLINE_NOTIFY notification{};
            notification.ulSize = sizeof(notification);
            notification.NotifyType = type;
            notification.ulClientToken = entry->clientToken;
            notification.Info.StateChange.ulMask = change.mask;
            notification.Info.StateChange.ulStateOld = change.oldState;
            notification.Info.StateChange.ulStateNew = change.newState;
            Notify(entry, notification);
        }
    }
}

void AdviseSinks::Notify(const EntryPtr &entry, const MAPIOFFLINE_NOTIFY &notification)
{
    IMAPIOfflineNotify *sink = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (entry->removed) {
            return;
        }
        m_inCall = entry.get();
        m_callThread = GetCurrentThreadId();
        sink = entry->sink;
        sink->AddRef();  // a sink that unadvises itself while it is told stays alive until it returns
    }
    try {
        sink->Notify(&notification);
    } catch (...) {
        // A sink's failure is its own; the others still hear of the change.
    }
    sink->Release();
    {
        std::lock_guard lock(m_mutex);
        m_inCall = nullptr;
        m_callThread = 0;
    }
    m_callEnded.notify_all();
}

}  // namespace KvxOlmapi
