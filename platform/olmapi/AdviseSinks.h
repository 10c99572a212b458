// The sinks registered with one profile's offline state, and their delivery. Each registration
// holds a reference to its sink and belongs to the offline object that made it.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "KvxMapiOffline.h"

namespace KvxOlmapi {

// One state change, as the notifications describe it.
struct StateChange {
    ULONG mask;
    ULONG oldState;
    ULONG newState;
};

class AdviseSinks {
public:
    AdviseSinks() = default;
    AdviseSinks(const AdviseSinks &) = delete;
    AdviseSinks &operator=(const AdviseSinks &) = delete;

    // Registers the sink (adding a reference) and returns its token, never 0.
    ULONG Add(IMAPIOfflineNotify *sink, ULONG clientToken, ULONG stateMask, const void *owner);
    // Drops the owner's registration of the token; false when it has none. Once it returns, the
    // sink is not called again: a call in progress on another thread is waited for.
    bool Remove(ULONG token, const void *owner);
    // Drops every registration of the owner.
    void RemoveAll(const void *owner);

    // Announces the change to every sink whose state mask meets the change's mask: start,
    // change and done, in that order, each to every such sink. Called without any lock held.
    void Deliver(const StateChange &change);

private:
    struct Entry;
    using EntryPtr = std::shared_ptr<Entry>;

    void Notify(const EntryPtr &entry, const MAPIOFFLINE_NOTIFY &notification);
    // Marks the entries removed and waits for a call into them in progress on another thread;
    // returns their sinks, whose references the caller releases once the lock is free.
    std::vector<IMAPIOfflineNotify *> Detach(std::unique_lock<std::mutex> &lock, std::vector<EntryPtr> &entries);
    static void ReleaseAll(const std::vector<IMAPIOfflineNotify *> &sinks);

    std::mutex m_mutex;
    std::condition_variable m_callEnded;
    std::vector<EntryPtr> m_entries;
    ULONG m_nextToken = 1;
    const Entry *m_inCall = nullptr;  // the entry whose sink is being called
    DWORD m_callThread = 0;           // the thread calling it
};

}  // namespace KvxOlmapi
