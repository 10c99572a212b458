/*
 * Keeps one heap record for a registered thread, reached through the thread's TLS slot and owned
 * by the m_records list, and decides which lane it writes in. Registration takes the lowest free
 * lane or opens a new one; removal deletes the record and gives the lane back, unless it is the
 * lane that named threads share. One critical section guards the lists and counters.
 */
#include "Logging/CThreadList.h"

#include <algorithm>

#include "Logging/CPerThreadLogData.h"
#include "Logging/LogSection.h"

using Korvex::Util::LogSection;

CThreadList::CThreadList()
{
    InitializeCriticalSection(&m_cs);
}

CThreadList::~CThreadList()
{
    Clear();
    DeleteCriticalSection(&m_cs);
}

CPerThreadLogData *CThreadList::AddThread(DWORD &tlsIndex, LONGLONG now)
{
    LogSection guard(m_cs);
    if (tlsIndex == TLS_OUT_OF_INDEXES) {
        tlsIndex = TlsAlloc();
        if (tlsIndex == TLS_OUT_OF_INDEXES) {
            return nullptr;
        }
    }
    m_ids.push_back(GetCurrentThreadId());
    ++m_dwRegistrations;
    DWORD lane = 0;
    if (!m_freeLanes.empty()) {
        lane = m_freeLanes.front();
        m_freeLanes.erase(m_freeLanes.begin());
    } else {
        // The id is already in m_ids, so the first thread gets lane 0 and a third one, with no
        // lane free, gets lane 2.
        lane = static_cast<DWORD>(m_ids.size() - 1);
    }
    CPerThreadLogData *data = nullptr;
    try {
        data = new CPerThreadLogData(lane, m_dwRegistrations, now);
        m_records.push_back(data);
    } catch (...) {
        delete data;
        m_ids.pop_back();
        return nullptr;
    }
    if (!TlsSetValue(tlsIndex, data)) {
        m_records.pop_back();
        delete data;
        m_ids.pop_back();
        return nullptr;
    }
    return data;
}

void CThreadList::RemoveThread(DWORD tlsIndex)
{
    LogSection guard(m_cs);
    auto id = std::find(m_ids.begin(), m_ids.end(), GetCurrentThreadId());
    if (id != m_ids.end()) {
        m_ids.erase(id);
    }
    if (tlsIndex == TLS_OUT_OF_INDEXES) {
        return;
    }
    auto *data = static_cast<CPerThreadLogData *>(TlsGetValue(tlsIndex));
    if (!data) {
        return;
    }
    // Other threads may still write in the shared lane, so it is not freed with one of them.
    if (data->m_dwLane != m_dwSharedLane) {
        AddLaneToAvailabilityList(data->m_dwLane);
    }
    m_records.erase(std::remove(m_records.begin(), m_records.end(), data), m_records.end());
    delete data;
    TlsSetValue(tlsIndex, nullptr);
}

void CThreadList::AddLaneToAvailabilityList(DWORD lane)
{
    LogSection guard(m_cs);
    if (std::find(m_freeLanes.begin(), m_freeLanes.end(), lane) != m_freeLanes.end()) {
        return;
    }
    m_freeLanes.insert(std::upper_bound(m_freeLanes.begin(), m_freeLanes.end(), lane), lane);
}

void CThreadList::JoinSharedLane(CPerThreadLogData &data)
{
    LogSection guard(m_cs);
    // Zero stands for no shared lane yet. If a thread in lane 3 joins first, lane 3 becomes the
    // shared one; a later thread from lane 5 moves to 3 and lane 5 is freed.
    if (m_dwSharedLane == 0) {
        m_dwSharedLane = data.m_dwLane;
    } else if (data.m_dwLane != m_dwSharedLane) {
        AddLaneToAvailabilityList(data.m_dwLane);
        data.m_dwLane = m_dwSharedLane;
    }
}

void CThreadList::Clear()
{
    LogSection guard(m_cs);
    for (CPerThreadLogData *data : m_records) {
        delete data;
    }
    m_records.clear();
    m_ids.clear();
    m_freeLanes.clear();
    m_dwRegistrations = 0;
    m_dwSharedLane = 0;
}
