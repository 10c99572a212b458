// The threads registered with the logger and the lanes they write in. Every record it makes is
// kept in the calling thread's TLS slot.
#pragma once

#include <windows.h>

#include <vector>

#include "KvxExports.h"

class CPerThreadLogData;

class KVXTOOLS_API CThreadList {
public:
    CThreadList();
    ~CThreadList();
    CThreadList(const CThreadList &) = delete;
    CThreadList &operator=(const CThreadList &) = delete;

    // Registers the calling thread (allocating the TLS index when it is missing); null when the
    // record cannot be stored.
    CPerThreadLogData *AddThread(DWORD &tlsIndex, LONGLONG now);
    void RemoveThread(DWORD tlsIndex);
    // Returns a lane to the free list, which stays in ascending order.
    void AddLaneToAvailabilityList(DWORD lane);
    // Moves a named thread into the lane that named threads share.
    void JoinSharedLane(CPerThreadLogData &data);
    // Deletes every record; the caller frees the TLS index so that no thread finds its old one.
    void Clear();

private:
    CRITICAL_SECTION m_cs;
    std::vector<DWORD> m_ids;
    std::vector<DWORD> m_freeLanes;
    DWORD m_dwRegistrations = 0;
    DWORD m_dwSharedLane = 0;
    std::vector<CPerThreadLogData *> m_records;
};
