#include "Context/SyncQueue.h"

#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

TraceVarArgs Comment()
{
    return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false);
}

const wchar_t *DisplayName(IStoreContext *context)
{
    const wchar_t *name = context ? context->GetStoreDisplayName() : nullptr;
    return name && *name ? name : L"UNKNOWN";
}

}  // namespace

SyncQueue::SyncQueue() : m_requestEvent(nullptr, TRUE, FALSE, nullptr) {}

void SyncQueue::Add(SyncRequestType type, IStoreContext *context)
{
    if (!context) {
        return;
    }
    Util::AutoCriticalSection lock(m_cs);
    Comment()(L"Queueing SyncRequest type %d for store '%s'", static_cast<int>(type), DisplayName(context));
    m_requests.push_back(SyncQueueRequest{type, context});
    m_requestEvent.Set();
}

int SyncQueue::DeleteStoreSyncRequests(IStoreContext *context)
{
    std::vector<SyncQueueRequest> removed;
    {
        Util::AutoCriticalSection lock(m_cs);
        for (auto request = m_requests.begin(); request != m_requests.end();) {
            if (request->context == context) {
                removed.push_back(*request);
                request = m_requests.erase(request);
            } else {
                ++request;
            }
        }
        if (m_requests.empty()) {
            m_requestEvent.Reset();
        }
    }
    return Release(removed);
}

int SyncQueue::DeleteAllSyncRequests()
{
    std::vector<SyncQueueRequest> removed;
    {
        Util::AutoCriticalSection lock(m_cs);
        removed.assign(m_requests.begin(), m_requests.end());
        m_requests.clear();
        m_requestEvent.Reset();
    }
    return Release(removed);
}

// Outside the lock: a last release may take the context's own locks.
int SyncQueue::Release(std::vector<SyncQueueRequest> &removed)
{
    int normal = 0;
    for (const SyncQueueRequest &request : removed) {
        if (request.type == SRT_NORMAL) {
            ++normal;
        }
        if (request.context) {
            Comment()(L"Deleting old sync request for store: '%s'", DisplayName(request.context));
            request.context->Release();
        }
    }
    return normal;
}

bool SyncQueue::TakeFirst(SyncQueueRequest &request)
{
    Util::AutoCriticalSection lock(m_cs);
    if (m_requests.empty()) {
        m_requestEvent.Reset();
        return false;
    }
    request = m_requests.front();
    m_requests.pop_front();
    if (m_requests.empty()) {
        m_requestEvent.Reset();
    }
    return true;
}

std::vector<SyncQueueRequest> SyncQueue::Requests()
{
    Util::AutoCriticalSection lock(m_cs);
    return std::vector<SyncQueueRequest>(m_requests.begin(), m_requests.end());
}

}  // namespace Korvex::Store
