/*
 * Answers questions about a store's pending changes from two indexes over one set of heap copies.
 * A query takes m_lock, lets CheckReload rescan the store if the local and shared stamps differ,
 * then builds a new list from the copies. A writer notes whether the cache was current before that
 * check, patches the indexes only if it was, and moves the stamp so that other processes reload.
 * Methods call one another with m_lock held, so the same thread must be able to take it again.
 */
#include "Sync/CLocalStoreChanges.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>

#include "Base/UserOnlyMapping.h"
#include "Sync/CachedChangeRecord.h"
#include "Sync/ChangeList.h"
#include "Sync/ChangeLog.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Sync {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Sync\\CLocalStoreChanges.cpp";
constexpr DWORD kLockLevel = 450;
constexpr ULONGLONG kTicksPerMs = 10000;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
ULONGLONG Ticks(const FILETIME &time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

FILETIME Later(const FILETIME &a, const FILETIME &b) { return Ticks(a) >= Ticks(b) ? a : b; }

// FNV-1a over all the bytes, from two starting points.
void Hash16(const BYTE *bytes, ULONG size, BYTE out[16])
{
    ULONGLONG halves[2] = {0xCBF29CE484222325ULL, 0x84222325CBF29CE4ULL};
    for (ULONGLONG &hash : halves) {
        for (ULONG i = 0; i < size; ++i) {
            hash ^= bytes[i];
            hash *= 0x100000001B3ULL;
        }
        // For size 0 the byte loop is skipped and bytes is not read, so an empty id still gives a
        // fixed hash.
        hash ^= size;
        hash *= 0x100000001B3ULL;
    }
    std::memcpy(out, halves, 16);
}

bool SameEid(const Mapi::CEntryID &cached, const SBinary &eid)
{
    // An empty id matches nothing, so records without an entry id are not taken for one another.
    return eid.cb && cached == eid;
}

// Takes one entry holding value out of the entries under key.
template <typename Map, typename Key, typename Value>
void EraseEntry(Map &map, const Key &key, Value value)
{
    // Several records can share a key, so the pointer picks the entry. The loop ends at the erase,
    // which invalidates the iterator.
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == value) {
            map.erase(it);
            return;
        }
    }
}

}  // namespace

std::wstring CLocalStoreChanges::StoreIdentifierText(const Mapi::CEntryID &storeEid)
{
    Mapi::CEntryID copy(storeEid);
    const SBinary *bin = static_cast<SBinary *>(copy);
    GUID id{};
    Hash16(bin->lpb, bin->lpb ? bin->cb : 0, reinterpret_cast<BYTE *>(&id));
    wchar_t text[40] = {};
    // The braced text is 38 characters and a terminator, so 40 is enough.
    StringFromGUID2(id, text, 40);
    return text;
}

CLocalStoreChanges::CLocalStoreChanges(const Mapi::CEntryID &storeEid)
    : m_storeEid(storeEid), m_lock(L"m_cplLocalStoreChanges", kLockLevel, INFINITE)
{
    // The lock and the mapping are named after the hash of the entry id, so each process that
    // opens this store arrives at the same two objects.
    std::wstring id = StoreIdentifierText(storeEid);
    m_lock.Init((L"KORVEX_CHANGE_CACHE_" + id).c_str());
    m_lock.SetNoLog(TRUE);
    // Held until the first stamp is written: otherwise two processes could both read 0 from a new
    // mapping and each write its own time.
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    bool foreign = false;
    m_hMapping = Util::CreateUserOnlyMapping(L"KORVEX_CHANGE_CACHE_DATA_" + id, sizeof(FILETIME), &foreign);
    // The object is still constructed on failure, but m_pStamp stays null, which is what makes the
    // later operations refuse.
    if (!m_hMapping) {
        ChangeLog::Error(kSource, L"Korvex::Sync::CLocalStoreChanges::CLocalStoreChanges", __LINE__)(
            foreign ? L"the change cache's shared stamp belongs to another user: the cache cannot answer"
                    : L"could not create the change cache's shared stamp: the cache cannot answer");
        return;
    }
    void *view = MapViewOfFile(m_hMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(FILETIME));
    MEMORY_BASIC_INFORMATION region{};
    // The view must cover the whole FILETIME before it is read or written. On failure the mapping
    // handle stays in m_hMapping for the destructor to close.
    if (!view || !VirtualQuery(view, &region, sizeof region) || region.RegionSize < sizeof(FILETIME)) {
        ChangeLog::Error(kSource, L"Korvex::Sync::CLocalStoreChanges::CLocalStoreChanges", __LINE__)(
            L"could not map the change cache's shared stamp: the cache cannot answer");
        if (view) {
            UnmapViewOfFile(view);
        }
        return;
    }
    // m_localStamp is still 0 while the shared stamp is about to be non-zero, so the first
    // CheckReload finds the cache stale and fills it.
    m_pStamp = static_cast<FILETIME *>(view);
    // A new mapping reads 0; every writer leaves a later time, so 0 means nobody stamped yet.
    if (!Ticks(*m_pStamp)) {
        *m_pStamp = ChangeClock::Now();
    }
}

CLocalStoreChanges::~CLocalStoreChanges()
{
    // This takes m_lock, which is still alive here because members are destroyed after the
    // destructor's body.
    FreeChangeRecords();
    if (m_pStamp) {
        UnmapViewOfFile(m_pStamp);
    }
    if (m_hMapping) {
        CloseHandle(m_hMapping);
    }
}

BOOL CLocalStoreChanges::IsCurrent() const
{
    // Tests equality, not order: a difference in either direction means stale. Callers hold
    // m_lock, so both halves come from the same write.
    return m_pStamp && m_pStamp->dwLowDateTime == m_localStamp.dwLowDateTime &&
           m_pStamp->dwHighDateTime == m_localStamp.dwHighDateTime;
}

// Needs m_lock held and m_pStamp set. The new time is past both the shared stamp and atLeast, and
// the local stamp follows it, so this cache stays current while the others go stale. Call it only
// when the copies match the store. With the stamp at 10:00:05.000 and the clock back at
// 10:00:03.000, the next stamp is 10:00:05.001.
void CLocalStoreChanges::StampLocked(const FILETIME &atLeast)
{
    FILETIME next = ChangeClock::After(Later(*m_pStamp, atLeast));
    *m_pStamp = next;
    m_localStamp = next;
}

BOOL CLocalStoreChanges::NextChangeTime(FILETIME &out)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!m_pStamp) {
        return FALSE;
    }
    // Must be read before the stamp moves. A current cache follows the new stamp; a stale one
    // keeps its old local stamp, or it would pass for current and miss the changes that made it
    // stale.
    bool current = IsCurrent();
    out = ChangeClock::After(*m_pStamp);
    *m_pStamp = out;
    if (current) {
        m_localStamp = out;
    }
    return TRUE;
}

BOOL CLocalStoreChanges::Touch()
{
    // The time itself is dropped; only the move of the stamp matters. A cache that was current
    // stays so.
    FILETIME next{};
    return NextChangeTime(next);
}

void CLocalStoreChanges::Invalidate()
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    // The shared stamp is never 0 once the constructor has mapped it, so the two can no longer
    // match.
    m_localStamp = {0, 0};
}

int CLocalStoreChanges::Initialize(ChangeList *changes)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    // The old copies go even when changes is null, which leaves an empty cache.
    FreeChangeRecords();
    FILETIME latest{0, 0};
    for (int i = 0; changes && i < changes->NumChanges(); ++i) {
        ChangeRecord *record = changes->ChangeAt(i);
        // The cache makes its own copy; the list and its records remain the caller's.
        Insert(new CachedChangeRecord(record));
        FILETIME time{};
        SYSTEMTIME changeTime = record->GetChangeTime();
        // A change time that cannot be converted does not count towards latest, but its record is
        // cached all the same.
        if (SystemTimeToFileTime(&changeTime, &time)) {
            latest = Later(latest, time);
        }
    }
    if (m_pStamp) {
        // A stamp older than a stored change (the clock stepped back since the mapping was made)
        // is moved past it, so that later changes sort after every stored one.
        if (Ticks(latest) >= Ticks(*m_pStamp)) {
            // This also makes the other processes' caches stale, so they reload once.
            StampLocked(latest);
        }
        // Marks the cache as current, also when the stamp did not have to move.
        m_localStamp = *m_pStamp;
    }
    return 0;
}

// A writer that ends without committing does not move the stamp, so the stamp alone cannot reveal
// that its record needs resolving.
BOOL CLocalStoreChanges::AnyPendingWriterEnded() const
{
    return std::any_of(m_otherPending.begin(), m_otherPending.end(),
                       [](const PendingMark &mark) { return mark.writer.HasEnded(); });
}

// TRUE means the copies may be used. Each query and each change of a record goes through here
// first, and holds m_lock around the call so that the answer stays true while it works.
BOOL CLocalStoreChanges::CheckReload(ChangeManager *manager)
{
    if (!m_pStamp || !manager) {
        return FALSE;
    }
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (IsCurrent() && !AnyPendingWriterEnded()) {
        return TRUE;
    }
    ChangeLog::Comment()(L"Local cache data is invalid. Reloading ...");
    std::vector<PendingMark> pending;
    // The scan runs under the lock, so no process that takes the lock can move the stamp between
    // the scan and Initialize. If it fails, the old copies and the old local stamp stay, and the
    // next call tries again.
    ChangeList *changes = manager->ScanForCache(&pending);
    if (!changes) {
        ChangeLog::Error(kSource, L"Korvex::Sync::CLocalStoreChanges::CheckReload", __LINE__)(L"Failed");
        return FALSE;
    }
    Initialize(changes);
    delete changes;
    // Replaces the old marks, so a writer already dealt with does not force a reload on each call.
    SetPending(std::move(pending));
    return TRUE;
}

// Both indexes hold the same pointer. m_korvexId and m_objectEid are the keys it is later removed
// by, so they must not change while the copy is cached.
void CLocalStoreChanges::Insert(CachedChangeRecord *cached)
{
    m_byKorvexId.emplace(cached->m_korvexId, cached);
    m_byObjectEid.emplace(cached->m_objectEid, cached);
}

// A null select takes every copy, and key is then ignored. The caller owns the returned list.
ChangeList *CLocalStoreChanges::Rebuild(IMsgStore *store, bool (*select)(const CachedChangeRecord &, long), long key)
{
    auto *list = new ChangeList;
    for (const auto &entry : m_byKorvexId) {
        if (!select || select(*entry.second, key)) {
            list->Add(entry.second->ToChangeRecord(store));
        }
    }
    // The map is walked in id order, so two or more records need sorting.
    if (list->NumChanges() > 1) {
        list->Sort();
    }
    return list;
}

ChangeList *CLocalStoreChanges::GetLocalChanges(IMsgStore *store, ChangeManager *manager)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!CheckReload(manager)) {
        // Null means that the cache cannot answer; a store without changes gives an empty list
        // instead.
        return nullptr;
    }
    return Rebuild(store, nullptr, 0);
}

ChangeList *CLocalStoreChanges::GetLocalChangesForID(long korvexId, IMsgStore *store, ChangeManager *manager)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!CheckReload(manager)) {
        return nullptr;
    }
    auto *list = new ChangeList;
    // One id can have several records. An unknown id gives an empty range and so an empty list,
    // not null.
    auto range = m_byKorvexId.equal_range(korvexId);
    for (auto it = range.first; it != range.second; ++it) {
        list->Add(it->second->ToChangeRecord(store));
    }
    if (list->NumChanges() > 1) {
        list->Sort();
    }
    return list;
}

ChangeList *CLocalStoreChanges::GetRelatedChanges(const SBinary &objectEid, IMsgStore *store, ChangeManager *manager,
                                                  BOOL excludePushed)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!CheckReload(manager)) {
        return nullptr;
    }
    auto *list = new ChangeList;
    // Without an object id the list stays empty, rather than collecting the records that were
    // cached without one.
    if (objectEid.cb) {
        auto range = m_byObjectEid.equal_range(Mapi::CEntryID(objectEid));
        for (auto it = range.first; it != range.second; ++it) {
            // While no pushed record is set, nothing is left out, whatever the copy's entry id is.
            if (excludePushed && !m_pushedEid.IsEmpty() && m_pushedEid == it->second->m_recordEid) {
                ChangeLog::Comment()(L"Excluding. This change record is being pushed to the server.");
                continue;
            }
            list->Add(it->second->ToChangeRecord(store));
        }
    }
    if (!list->NumChanges()) {
        ChangeLog::Comment()(L"None");
    } else {
        ChangeLog::Comment()(L"Sorting %d change(s)", list->NumChanges());
        list->Sort();
    }
    return list;
}

HRESULT CLocalStoreChanges::IsItemLocallyDeleted(long korvexId, ChangeManager *manager, BOOL *out)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!out || !CheckReload(manager)) {
        return E_FAIL;
    }
    // One delete is enough: an id with an edit and a CO_Delete record gives TRUE. An id without
    // records gives FALSE and still S_OK. On E_FAIL the result is not written.
    auto range = m_byKorvexId.equal_range(korvexId);
    *out = std::any_of(range.first, range.second, [](const auto &entry) { return entry.second->m_op == CO_Delete; });
    return S_OK;
}

BOOL CLocalStoreChanges::AddChangeRecord(ChangeRecord *record, ChangeManager *manager)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!record || !m_pStamp) {
        return FALSE;
    }
    // Read before CheckReload, which turns a stale cache into a current one. It can be true and a
    // reload still happen, when a pending writer has ended; the Find below then keeps the record
    // from being entered twice.
    bool current = IsCurrent();
    if (!CheckReload(manager)) {
        return FALSE;
    }
    // A stale cache has just read the record from the store.
    if (current && !Find(record->Eid(), record->KorvexId(), record->ObjectEid())) {
        Insert(new CachedChangeRecord(record));
    }
    // Stamped last, with the copy in place: this cache counts as current, and the others reload to
    // see the record.
    StampLocked(*m_pStamp);
    return TRUE;
}

CachedChangeRecord *CLocalStoreChanges::Find(const SBinary &recordEid, long korvexId, const SBinary &objectEid)
{
    // The id only narrows the search; the record's entry id decides, since records can share a
    // server id.
    auto range = m_byKorvexId.equal_range(korvexId);
    for (auto it = range.first; it != range.second; ++it) {
        if (SameEid(it->second->m_recordEid, recordEid)) {
            return it->second;
        }
    }
    // The server id may have changed since the copy was made: look by object too.
    if (objectEid.cb) {
        auto objects = m_byObjectEid.equal_range(Mapi::CEntryID(objectEid));
        for (auto it = objects.first; it != objects.second; ++it) {
            if (SameEid(it->second->m_recordEid, recordEid)) {
                return it->second;
            }
        }
    }
    return nullptr;
}

BOOL CLocalStoreChanges::Erase(ChangeRecord *record)
{
    CachedChangeRecord *found = Find(record->Eid(), record->KorvexId(), record->ObjectEid());
    if (!found) {
        return FALSE;
    }
    // The keys come from the copy, not from the record, whose server id may have changed. If the
    // copy is filed under 7 and the record now says 812, a removal under 812 would leave an entry
    // pointing at freed memory.
    EraseEntry(m_byKorvexId, found->m_korvexId, found);
    EraseEntry(m_byObjectEid, found->m_objectEid, found);
    delete found;
    return TRUE;
}

BOOL CLocalStoreChanges::DeleteChangeRecord(ChangeRecord *record, ChangeManager *manager)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!record || !m_pStamp) {
        return FALSE;
    }
    // Read before CheckReload: a cache that was stale has been rebuilt from the store and has no
    // old copy to erase.
    bool current = IsCurrent();
    if (!CheckReload(manager)) {
        return FALSE;
    }
    if (current && !Erase(record)) {
        return FALSE;
    }
    StampLocked(*m_pStamp);
    return TRUE;
}

BOOL CLocalStoreChanges::UpdateChangeRecord(ChangeRecord *record, ChangeManager *manager)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!record || !m_pStamp) {
        return FALSE;
    }
    bool current = IsCurrent();
    if (!CheckReload(manager)) {
        return FALSE;
    }
    if (current) {
        CachedChangeRecord *cached = Find(record->Eid(), record->KorvexId(), record->ObjectEid());
        if (!cached) {
            return FALSE;
        }
        // Neither field is an index key, so the copy can be changed in place. A cache that was
        // stale got the new values from its scan.
        cached->m_changeTime = record->GetChangeTime();
        cached->m_sequence = record->SequenceNumber();
    }
    StampLocked(*m_pStamp);
    return TRUE;
}

int CLocalStoreChanges::NumChanges(ChangeManager *manager)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (!CheckReload(manager)) {
        return -1;
    }
    return static_cast<int>(m_byKorvexId.size());
}

// A null id ends the exclusion. The stamp is not moved, so the choice affects GetRelatedChanges in
// this process only.
void CLocalStoreChanges::SetPushedRecord(const SBinary *recordEid)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    if (recordEid) {
        m_pushedEid = *recordEid;
    } else {
        m_pushedEid.Clear();
    }
}

// Takes no lock itself: CheckReload calls it with m_lock held. The kept marks are moved out of the
// argument.
void CLocalStoreChanges::SetPending(std::vector<PendingMark> &&pending)
{
    m_otherPending.clear();
    for (PendingMark &mark : pending) {
        if (!mark.writer.IsCurrentProcess()) {
            m_otherPending.push_back(std::move(mark));
        }
    }
}

void CLocalStoreChanges::AddPending(const PendingMark &mark)
{
    // Tested before the lock, so this process's own records do not wait for other processes here.
    if (mark.writer.IsCurrentProcess()) {
        return;
    }
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    m_otherPending.push_back(mark);
}

void CLocalStoreChanges::RemovePending(const SBinary &recordEid)
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    // Removes every mark with this id; an empty id removes none, as SameEid rejects it.
    m_otherPending.erase(std::remove_if(m_otherPending.begin(), m_otherPending.end(),
                                        [&](const PendingMark &mark) { return SameEid(mark.recordEid, recordEid); }),
                         m_otherPending.end());
}

void CLocalStoreChanges::FreeChangeRecords()
{
    Util::AutoCrossProcessLock hold(m_lock, TRUE);
    // Deletes through one index only: the other holds the same pointers, and a second pass would
    // free them twice.
    for (const auto &entry : m_byKorvexId) {
        delete entry.second;
    }
    m_byKorvexId.clear();
    m_byObjectEid.clear();
}

}  // namespace Korvex::Sync
