// The manager's queue of sync requests: first in, first out, duplicates kept. Each request holds
// one reference of its context. The request event is signalled while the queue is not empty.
#pragma once

#include <windows.h>

#include <list>
#include <vector>

#include "Context/CEvent.h"
#include "Context/IStoreContext.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class StoreContextManager;

enum SyncRequestType : ULONG {
    SRT_NORMAL = 0,
    SRT_BES_CONFIG_SYNC = 1,
    SRT_BES_CONFIG_SYNC_REQUEST_SERVER_UPDATE = 2,
};

struct SyncQueueRequest {
    SyncRequestType type;
    IStoreContext *context;
};

class SyncQueue {
public:
    SyncQueue();
    // Frees what is left without releasing it: the manager empties the queue before.
    ~SyncQueue() = default;
    SyncQueue(const SyncQueue &) = delete;
    SyncQueue &operator=(const SyncQueue &) = delete;

    // Takes over the caller's reference; a null context is ignored.
    void Add(SyncRequestType type, IStoreContext *context);
    // Both answer how many SRT_NORMAL requests they removed.
    int DeleteStoreSyncRequests(IStoreContext *context);
    int DeleteAllSyncRequests();
    // The first request with its reference, taken off the queue; false when the queue is empty.
    bool TakeFirst(SyncQueueRequest &request);
    // The queued requests, oldest first (the references stay the queue's).
    std::vector<SyncQueueRequest> Requests();
    HANDLE RequestEvent() const { return m_requestEvent.Handle(); }
    // The sync thread's loop: runs the requests in order and the fired store timers between them
    // until "Korvex_OutlookShutdownInitiated", WM_QUIT or the manager's shutting-down flag.
    void DispatchSyncRequests(StoreContextManager &manager);

private:
    int Release(std::vector<SyncQueueRequest> &removed);

    Util::CriticalSection m_cs;
    std::list<SyncQueueRequest> m_requests;
    CEvent m_requestEvent;
};

}  // namespace Korvex::Store
