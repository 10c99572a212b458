/*
 * Keeps one CLocalStoreChanges per store entry id for the whole process: a lookup makes a missing
 * one under m_cs, and the map owns it until FreeChangeRecords or the destructor deletes it.
 */
#include "Sync/CLocalChangesMap.h"

#include <new>

#include "Sync/CLocalStoreChanges.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Sync {

CLocalChangesMap::~CLocalChangesMap() { FreeChangeRecords(); }

CLocalChangesMap &CLocalChangesMap::Instance()
{
    static CLocalChangesMap map;
    return map;
}

CLocalStoreChanges *CLocalChangesMap::GetLocalStoreChanges(const Mapi::CEntryID &storeEid)
{
    Util::AutoCriticalSection lock(m_cs);
    auto found = m_caches.find(storeEid);
    if (found != m_caches.end()) {
        return found->second;
    }
    auto *cache = new (std::nothrow) CLocalStoreChanges(storeEid);
    if (cache) {
        m_caches.emplace(storeEid, cache);
    }
    return cache;
}

// Runs beforeFree under m_cs while the cache still exists; pointers handed out earlier dangle once
// this returns.
void CLocalChangesMap::FreeChangeRecords(const std::function<void(CLocalStoreChanges &)> &beforeFree)
{
    Util::AutoCriticalSection lock(m_cs);
    for (auto &entry : m_caches) {
        if (beforeFree) {
            beforeFree(*entry.second);
        }
        delete entry.second;
    }
    m_caches.clear();
}

}  // namespace Korvex::Sync
