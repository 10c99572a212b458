// One store's change cache in this process: the key fields of every pending change record, and
// the store's shared stamp, an 8-byte FILETIME in a named mapping that every process of the store
// moves on whenever it changes the set of records. A cache whose local stamp differs from the
// shared one is stale and reloads (a full scan of the store) before it answers. The stamp is also
// the store's last change time: it strictly increases, so a change is seen within one clock tick
// and change times keep their order when the clock steps back.
// Every operation takes the cache's cross-process lock for its whole duration. A cache without a
// usable mapping cannot answer (its operations fail and the change manager scans the store).
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <map>
#include <string>
#include <vector>

#include "KvxExports.h"
#include "Mapi/CEntryID.h"
#include "Sync/ChangeClock.h"
#include "Sync/ChangeWriter.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Sync {

class CachedChangeRecord;
class ChangeList;
class ChangeManager;
class ChangeRecord;

// A record written before its local call, not yet committed.
struct PendingMark {
    Mapi::CEntryID recordEid;
    ChangeWriter writer;
};

class KVXSTORE_API CLocalStoreChanges : public ChangeClock {
public:
    explicit CLocalStoreChanges(const Mapi::CEntryID &storeEid);
    ~CLocalStoreChanges() override;
    CLocalStoreChanges(const CLocalStoreChanges &) = delete;
    CLocalStoreChanges &operator=(const CLocalStoreChanges &) = delete;

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 16 bytes of a hash of the whole store entry id.
    static std::wstring StoreIdentifierText(const Mapi::CEntryID &storeEid);

    int Initialize(ChangeList *changes);
    BOOL CheckReload(ChangeManager *manager);
    ChangeList *GetLocalChanges(IMsgStore *store, ChangeManager *manager);
    ChangeList *GetLocalChangesForID(long korvexId, IMsgStore *store, ChangeManager *manager);
    ChangeList *GetRelatedChanges(const SBinary &objectEid, IMsgStore *store, ChangeManager *manager,
                                  BOOL excludePushed);
    HRESULT IsItemLocallyDeleted(long korvexId, ChangeManager *manager, BOOL *out);
    BOOL AddChangeRecord(ChangeRecord *record, ChangeManager *manager);
    BOOL DeleteChangeRecord(ChangeRecord *record, ChangeManager *manager);
    // The cached copy takes the record's new change time and sequence number.
    BOOL UpdateChangeRecord(ChangeRecord *record, ChangeManager *manager);
    // The number of cached records; -1 when the cache cannot answer.
    int NumChanges(ChangeManager *manager);
    void SetPushedRecord(const SBinary *recordEid);
    void FreeChangeRecords();

    // Pending records this process knows of (written here or found by a reload); only other
    // writers' are kept, as only theirs can end.
    void AddPending(const PendingMark &mark);
    void RemovePending(const SBinary &recordEid);
    // Moves the shared stamp on (others reload); FALSE without a usable mapping.
    BOOL Touch();
    // The next operation reloads.
    void Invalidate();

    // This process's recording-session marker in the store (empty when none).
    Mapi::CEntryID &SessionMarker() { return m_sessionMarker; }
    const Mapi::CEntryID &StoreEid() const { return m_storeEid; }

    // A usable shared stamp: created or opened, mapped, large enough and the user's own.
    BOOL CanAnswer() const { return m_pStamp != nullptr; }
    Util::CrossProcessLock &Lock() { return m_lock; }

    // ChangeClock: the later of now and the stamp + 1 ms, written as the new stamp.
    BOOL NextChangeTime(FILETIME &out) override;

private:
    BOOL IsCurrent() const;
    void StampLocked(const FILETIME &atLeast);
    BOOL AnyPendingWriterEnded() const;
    void SetPending(std::vector<PendingMark> &&pending);
    ChangeList *Rebuild(IMsgStore *store, bool (*select)(const CachedChangeRecord &, long), long key);
    void Insert(CachedChangeRecord *cached);
    CachedChangeRecord *Find(const SBinary &recordEid, long korvexId, const SBinary &objectEid);
    BOOL Erase(ChangeRecord *record);

    Mapi::CEntryID m_storeEid;
    HANDLE m_hMapping = nullptr;
    FILETIME *m_pStamp = nullptr;
    FILETIME m_localStamp = {0, 0};
    Util::CrossProcessLock m_lock;
    Mapi::CEntryID m_pushedEid;
    std::multimap<long, CachedChangeRecord *> m_byKorvexId;
    std::multimap<Mapi::CEntryID, CachedChangeRecord *> m_byObjectEid;
    // Other writers' pending records: a reload resolves them once their writer has ended. This
    // process's own are not kept, so that many of them cost nothing to check.
    std::vector<PendingMark> m_otherPending;
    Mapi::CEntryID m_sessionMarker;
};

}  // namespace Korvex::Sync
