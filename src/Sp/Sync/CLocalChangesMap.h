// The process's change caches, one per store entry id. The caches live until FreeChangeRecords,
// which the change manager's FreeChangeCache calls when no store context remains in use.
#pragma once

#include <functional>
#include <map>

#include "KvxExports.h"
#include "Mapi/CEntryID.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Sync {

class CLocalStoreChanges;

class KVXSTORE_API CLocalChangesMap {
public:
    CLocalChangesMap() = default;
    ~CLocalChangesMap();
    CLocalChangesMap(const CLocalChangesMap &) = delete;
    CLocalChangesMap &operator=(const CLocalChangesMap &) = delete;

    static CLocalChangesMap &Instance();

    // The store's cache, made on first use; null only when it cannot be made.
    CLocalStoreChanges *GetLocalStoreChanges(const Mapi::CEntryID &storeEid);
    // Each cache is handed to beforeFree (may be empty), then destroyed.
    void FreeChangeRecords(const std::function<void(CLocalStoreChanges &)> &beforeFree = {});

private:
    Util::CriticalSection m_cs;
    std::map<Mapi::CEntryID, CLocalStoreChanges *> m_caches;
};

}  // namespace Korvex::Sync
