// The memory copy of an id-map file and every change to it: loading, look-ups, puts, removals,
// tentative records, solidifying and the check after an unexpected exit.
#include "IdMap/FileMapper.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/CStopwatch.h"
#include "Diagnostics/EventTrace.h"
#include "Diagnostics/MapiValueText.h"
#include "IdMap/FileMapperMgr.h"
#include "IdMap/IdMapper.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/PropRead.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Settings/TestMode.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;
using Util::ScopedBuffer;

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\FileMapperCache.cpp";
constexpr UCHAR kTraceLevel = 4;

// Builds one 64-bit number from the system time in 100 ns units. The system clock can be set back,
// so the value alone doesn't guarantee a rising stamp; StampChange sees to that.
ULONGLONG NowStamp()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The low five bits of a local id are its node type: 0x00200024 & 0x1F gives 0x04.
BYTE NodeType(ULONG localId) { return static_cast<BYTE>(localId & 0x1F); }

}  // namespace

// Reads the count from the mapped header, not from a copy, so it may count slots that another
// process added and this view doesn't reach yet. ViewSlotCount is the bound to use before touching
// a slot.
ULONG FileMapper::HeaderSlotCount() const
{
    return m_pView ? Idm::ReadU32(m_pView + Idm::kOffSlotCount) : 0;
}

// Returns 0 without a view, which is also the value of m_ullStamp before the first load. Callers
// therefore test m_ullStamp for zero as well as comparing the two.
ULONGLONG FileMapper::HeaderStamp() const
{
    return m_pView ? Idm::ReadU64(m_pView + Idm::kOffStamp) : 0;
}

// The slots that lie inside the view and the header counts.
ULONG FileMapper::ViewSlotCount() const
{
    // A view of the data region alone holds no slots, and the size test keeps the subtraction
    // below from wrapping around.
    if (!m_pView || !m_bWholeFile || m_ullViewBytes < Idm::kHeaderBytes) {
        return 0;
    }
    // The division drops a partial slot at the end of the view.
    const ULONGLONG room = (m_ullViewBytes - Idm::kHeaderBytes) / Idm::kSlotBytes;
    return static_cast<ULONG>(std::min<ULONGLONG>(room, HeaderSlotCount()));
}

// Every change moves the stamp on, to the later of now and the last stamp + 1, so that two
// changes within one clock tick still differ.
void FileMapper::StampChange()
{
    // The header's stamp and the one remembered here both count as the last one. With both at 1000
    // and a clock that still says 1000, or was set back to 900, the new stamp is 1001.
    const ULONGLONG stamp = std::max({NowStamp(), HeaderStamp() + 1, m_ullStamp + 1});
    Idm::WriteU64(m_pView + Idm::kOffStamp, stamp);
    // The tables of this process already hold the change, so remembering the new stamp keeps its
    // copy current, while other holders of the file see a difference and reload.
    m_ullStamp = stamp;
}

// The caller holds the tentative list's section. The header's stamp isn't moved here, so a count
// written alone makes no other process reload.
void FileMapper::WriteTentativeCount()
{
    m_ulTentativeCopy = static_cast<ULONG>(m_tentative.size());
    if (m_pView) {
        Idm::WriteU32(m_pView + Idm::kOffTentative, m_ulTentativeCopy);
    }
}

// Offsets are relative to the start of the view. A length of 0 flushes from the offset to the end
// of the mapping, which RemoveAll uses. A failure is logged and doesn't stop the caller.
void FileMapper::FlushRange(ULONGLONG offset, ULONGLONG bytes)
{
    if (m_pView && !FlushViewOfFile(m_pView + offset, static_cast<SIZE_T>(bytes))) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::FlushRange")(L"Failed to FlushViewOfFile %d", GetLastError());
    }
}

void FileMapper::FlushChange(ULONG slot)
{
    // The record goes out before the header whose stamp announces it.
    FlushRange(Idm::SlotOffsetBytes(slot), Idm::kSlotBytes);
    FlushRange(0, Idm::kHeaderBytes);
    TouchFile(m_hFile, true);
}

// Server id first: once it is zero the slot reads as torn or empty, never as the old record.
void FileMapper::ZeroSlot(ULONG slot)
{
    BYTE *at = Slot(slot);
    Idm::WriteU32(at, 0);
    Idm::WriteU32(at + 4, 0);
    // Byte 8 holds the flags; bytes 9 to 11 stay zero.
    std::memset(at + 8, 0, 4);
}

// Touches the slot and the free list only: the caller has already taken the record out of the
// tables, or it was not in them. Put takes slots from the front, so a freed slot is reused after
// those already waiting.
void FileMapper::FreeSlotNow(ULONG slot)
{
    ZeroSlot(slot);
    m_freeSlots.push_back(slot);
}

// Leaves m_ullStamp alone, so emptied tables would still pass IsCurrent while the header's stamp
// matches. The caller must hold the tables' section until they are filled again, or leave the two
// stamps different as RemoveAll does.
void FileMapper::ClearCache()
{
    m_korToPst.clear();
    m_pstToKor.clear();
    m_korToSlot.clear();
    m_freeSlots.clear();
    // Where locks are nested, the order is the store's mutex, the tables' section, then this
    // list's section.
    Util::AutoCriticalSection guard(m_csTentativeList);
    m_tentative.clear();
}

void FileMapper::CheckTableSizes()
{
    // The two tables should be each other's inverse. If ids 5 and 7 both map to one local id, the
    // first table has two entries and the second one, and the difference is logged without any
    // repair.
    if (m_korToPst.size() != m_pstToKor.size()) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::CheckTableSizes")(
            L"IDM: KorID->PstID has %u entries but PstID->KorID has %u", static_cast<ULONG>(m_korToPst.size()),
            static_cast<ULONG>(m_pstToKor.size()));
    }
}

// Makes the tables match the file before an operation uses them. Callers keep their own Locked
// guard around the call and the work after it, else another process could change the file in
// between.
HRESULT FileMapper::CheckCache()
{
    if (!m_bOpened) {
        return MAPI_E_NOT_INITIALIZED;
    }
    // Get, Put and Remove already hold both locks here, so this relies on the mutex and the
    // section being re-entrant for the same thread.
    Locked guard(*this, TRUE);
    // A zero m_ullStamp means nothing was loaded yet; without that test a zero stamp in the header
    // would pass for a match.
    if (m_pView && HeaderStamp() == m_ullStamp && m_ullStamp) {
        return S_OK;
    }
    if (m_ullStamp) {
        KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::CheckCache")(
            L"Detected external modification of mapper data. Reloading cache.");
    }
    // LoadCache empties the tables only after the mapping and the signature check succeed.
    // Clearing them here as well keeps outdated records from surviving a failed load.
    ClearCache();
    const HRESULT hr = LoadCache(1);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::CheckCache")(L"Failed to load cache - %x", hr);
    }
    return hr;
}

// The argument is ignored: CheckCache passes 1 and LoadAndVerifyIfNec passes 0, and both get the
// same full load.
HRESULT FileMapper::LoadCache(int)
{
    if (!m_bOpened) {
        return MAPI_E_NOT_INITIALIZED;
    }
    ::CStopwatch watch;
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Loading IDM '%s'...", LogTag());
    Locked guard(*this, TRUE);
    // Another process may have grown the file, and a view of the old size would hide the added
    // slots from ViewSlotCount.
    if (!MapWholeFile()) {
        return MAPI_E_NOT_ENOUGH_RESOURCES;
    }
    if (Idm::ReadU32(m_pView) != Idm::kSignature) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::LoadCache")(L"Corrupted file %s", m_path.c_str());
        // Without a view HeaderStamp returns 0, so the next operation tries to load again instead
        // of trusting the tables.
        DropView();
        return MAPI_E_CORRUPT_DATA;
    }
    // Must be set before the verification below: Remove, called from there, goes through
    // CheckCache and would start another load if the stamps still differed.
    m_ullStamp = HeaderStamp();
    ClearCache();
    ReadSlots();
    CheckTableSizes();
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d mappings, %d tentative", static_cast<int>(m_korToPst.size()),
                                          static_cast<int>(m_tentative.size()));
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d empty mappings", static_cast<int>(m_freeSlots.size()));
    FileMapperMgr &manager = FileMapperMgr::Instance();
    // The tables are complete at this point, which the verification needs because it looks records
    // up and removes them. The flag is set even when there was nothing to check, so later loads
    // skip this step.
    if (!manager.IsVerified()) {
        if (!m_tentative.empty()) {
            VerifyTentative();
        }
        manager.SetVerified();
    }
    // The load still succeeds when the thread can't start. The records are usable and simply keep
    // their tentative flags in the file.
    if (!manager.StartSolidifierThread()) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::LoadCache")(L"Critical error - can't start solidifier");
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"... IDM loaded in %dms", static_cast<int>(watch.GetElapsedMillisecs()));
    return S_OK;
}

// Fills the tables from the slots inside the file. Torn slots (left by a process killed while it
// wrote one) are emptied; removed records wait as tentative removals outside the tables.
void FileMapper::ReadSlots()
{
    const ULONG slots = ViewSlotCount();
    if (HeaderSlotCount() > slots) {
        KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::LoadCache")(
            L"IDM slot count %u exceeds the file; %u slots read", HeaderSlotCount(), slots);
    }
    m_korToPst.reserve(slots);
    m_pstToKor.reserve(slots);
    m_korToSlot.reserve(slots);
    Util::AutoCriticalSection guard(m_csTentativeList);
    // A slot doesn't store when it was written, so leftover tentative entries get the time of this
    // load. Their waiting time starts anew with each reload.
    const DWORD now = GetTickCount();
    for (ULONG i = 0; i < slots; ++i) {
        const BYTE *at = Slot(i);
        const long serverId = static_cast<long>(Idm::ReadU32(at));
        const ULONG localId = Idm::ReadU32(at + 4);
        // Bits other than the two known flags are ignored.
        const BYTE flags = at[8] & (Idm::kFlagAdd | Idm::kFlagDel);
        if (!serverId && !localId) {
            m_freeSlots.push_back(i);
            continue;
        }
        // Put writes the local id before the server id, and ZeroSlot clears the server id first. A
        // process ended between the two writes leaves a pair such as 0->00200024, which is caught
        // here.
        if (!serverId || !localId || !Idm::IsObjectNodeType(localId)) {
            KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::LoadCache")(
                L"IDM record %04d: %6d->%08X is torn; slot freed", i, serverId, localId);
            FreeSlotNow(i);
            continue;
        }
        if (flags) {
            KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::LoadCache")(
                L"%4d IDM record %04d: %6d->%08X contains tentative bits (%s)", static_cast<int>(m_tentative.size()) + 1,
                i, serverId, localId, ::TentFlags(flags));
        }
        // Tested before the add flag: a record put and removed within the waiting time carries
        // both bits and counts as a removal. Its slot goes neither into the tables nor to the free
        // list, so look-ups miss it and no Put can overwrite it yet.
        if (flags & Idm::kFlagDel) {
            m_tentative.push_back({serverId, localId, Idm::kFlagDel, now, i});
            continue;
        }
        // For a repeated server id the later slot wins. With 5->A in slot 3 and 5->B in slot 9,
        // the tables end with 5->B in slot 9.
        auto [known, newId] = m_korToPst.try_emplace(serverId, localId);
        if (!newId) {
            KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::LoadCache")(
                L"IDM: KORID UNIQUENESS VIOLATION while adding %d->%08X. (Exising mapping is %d->%08X)", serverId,
                localId, serverId, known->second);
            if (known->second != localId) {
                KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::LoadCache")(L"IDM: MULTIPLE PSTID FOR ONE KORID");
                auto back = m_pstToKor.find(known->second);
                // The old local id may meanwhile belong to another server id, whose reverse entry
                // must stay.
                if (back != m_pstToKor.end() && back->second == serverId) {
                    m_pstToKor.erase(back);
                }
            }
            known->second = localId;
        }
        // When two server ids share a local id, the reverse table keeps the later one. The forward
        // table keeps both, so either id still finds the object, and CheckTableSizes logs the
        // difference.
        auto [owner, newLocal] = m_pstToKor.try_emplace(localId, serverId);
        if (!newLocal && owner->second != serverId) {
            KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::LoadCache")(
                L"IDM: PSTID UNIQUENESS VIOLATION while adding %d->%08X. (Existing mapping is %d->%08X)", serverId,
                localId, owner->second, localId);
            KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::LoadCache")(
                L"IDM: MULTIPLE KORID FOR ONE PSTID. KorIDs %d and %d both point to PstID %08X. KorID %d retained",
                owner->second, serverId, localId, serverId);
            owner->second = serverId;
        }
        // The slot follows the winning record, so that a later Put or Remove changes the right
        // one.
        m_korToSlot.insert_or_assign(serverId, i);
        // An added record is usable at once: it stands in the tables and also waits here for
        // confirmation.
        if (flags & Idm::kFlagAdd) {
            m_tentative.push_back({serverId, localId, Idm::kFlagAdd, now, i});
        }
    }
    m_ulTentativeCopy = static_cast<ULONG>(m_tentative.size());
}

// Caller holds the tables' section.
bool FileMapper::IsCurrent() const
{
    // The stamp is read straight from the shared mapping, so a change by another process is
    // noticed without taking the mutex, as soon as that process moves the stamp.
    return m_bOpened && m_bWholeFile && m_ullStamp && HeaderStamp() == m_ullStamp;
}

// The caller holds the tables' section and has made sure the copy is current. The entry id is not
// stored but built from the local id on each call, and on success the caller owns the buffer.
BOOL FileMapper::GetCurrent(long id, ULONG *cb, BYTE **eid)
{
    BOOL found = FALSE;
    auto known = m_korToPst.find(id);
    if (known == m_korToPst.end()) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"KorId %d is not in mapper '%s'", id, LogTag());
    } else if (FAILED(CreateEntryIDFromPstID(known->second, cb, eid))) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Get")(L"IDM: Failed to create EntryID for KorId %d", id);
    } else {
        found = TRUE;
    }
    // The output values are read only on success, since they may be unset otherwise.
    Util::TraceIdMapperGetMessage(kTraceLevel, static_cast<ULONG>(id), found ? *eid : nullptr, found ? *cb : 0,
                                  TraceName(), found);
    return found;
}

BOOL FileMapper::Get(long id, ULONG *cb, BYTE **eid)
{
    {
        // The section must be released before Locked is built below. A thread that waited for the
        // mutex with the section held could deadlock with one that has the mutex and wants the
        // section.
        Util::AutoCriticalSection tables(m_csTables);
        if (IsCurrent()) {
            return GetCurrent(id, cb, eid);
        }
    }
    // An unopened mapper takes no mutex, and CheckCache then fails with MAPI_E_NOT_INITIALIZED.
    // For an opened one CheckCache compares the stamps again, as another thread may have reloaded
    // the tables meanwhile.
    Locked guard(*this, m_bOpened ? TRUE : FALSE);
    return SUCCEEDED(CheckCache()) ? GetCurrent(id, cb, eid) : FALSE;
}

BOOL FileMapper::Contains(long id)
{
    {
        Util::AutoCriticalSection tables(m_csTables);
        if (IsCurrent()) {
            return m_korToPst.count(id) ? TRUE : FALSE;
        }
    }
    Locked guard(*this, m_bOpened ? TRUE : FALSE);
    return SUCCEEDED(CheckCache()) && m_korToPst.count(id) ? TRUE : FALSE;
}

// Counts tentative additions but not records marked as removed. A result of 0 can also mean that
// the mapper isn't opened or the load failed.
ULONG FileMapper::Size()
{
    Locked guard(*this, m_bOpened ? TRUE : FALSE);
    return SUCCEEDED(CheckCache()) ? static_cast<ULONG>(m_korToPst.size()) : 0;
}

// Takes no lock and loads nothing, so the number is that of the last load or of the last change
// made through this mapper.
ULONG FileMapper::GetTentativeCount()
{
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d tentative record(s)", static_cast<int>(m_ulTentativeCopy));
    return m_ulTentativeCopy;
}

void FileMapper::AddTentative(long serverId, ULONG localId, BYTE flags, ULONG slot)
{
    Util::AutoCriticalSection guard(m_csTentativeList);
    // Entries go to the back with the current tick, which keeps the list ordered from oldest to
    // newest. SolidifyMature relies on that order when it stops at the first young entry.
    m_tentative.push_back({serverId, localId, flags, GetTickCount(), slot});
    WriteTentativeCount();
}

// Room for a new record: the file grows to 1024 more slots than the header counts. Zero bytes
// that an earlier growth left past the counted slots (its header update never happened) are taken
// as they are, so the file never grows twice for one step.
bool FileMapper::GrowFile()
{
    const ULONG count = HeaderSlotCount();
    // With 1 slot counted, the target is the end of slot 1024: slots 1 to 1024 are added and the
    // count becomes 1025.
    const ULONGLONG target = Idm::SlotOffsetBytes(count + Idm::kGrowthSlots);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_hFile, &size)) {
        return false;
    }
    if (static_cast<ULONGLONG>(size.QuadPart) < target &&
        !ExtendFile(m_hFile, static_cast<ULONG>(target - static_cast<ULONGLONG>(size.QuadPart)))) {
        return false;
    }
    // The view may move to another address here, so a slot pointer obtained before the growth must
    // not be used after it.
    if (!MapWholeFile()) {
        return false;
    }
    if (m_ullViewBytes < target) {
        return false;
    }
    for (ULONG i = count; i < count + Idm::kGrowthSlots; ++i) {
        // Bytes that a cut RemoveAll or a torn growth left behind are emptied before use.
        ZeroSlot(i);
        m_freeSlots.push_back(i);
    }
    // The emptied slots are flushed before the count takes them in. A process ended in between
    // leaves the old count, and the next growth reuses the same bytes.
    FlushRange(Idm::SlotOffsetBytes(count), static_cast<ULONGLONG>(Idm::kGrowthSlots) * Idm::kSlotBytes);
    Idm::WriteU32(m_pView + Idm::kOffSlotCount, count + Idm::kGrowthSlots);
    return true;
}

// Opens the old object only to choose between the two messages. It changes neither the object nor
// the map, and Put replaces the mapping in both cases.
void FileMapper::ReportReplacement(long serverId, ULONG oldLocalId, ULONG localId)
{
    ULONG cb = 0;
    BYTE *eid = nullptr;
    IUnknown *object = nullptr;
    ULONG type = 0;
    bool live = false;
    if (SUCCEEDED(CreateEntryIDFromPstID(oldLocalId, &cb, &eid))) {
        live = SUCCEEDED(m_pStore->OpenEntry(cb, reinterpret_cast<ENTRYID *>(eid), &IID_IUnknown, MAPI_BEST_ACCESS,
                                             &type, &object)) &&
               object;
        if (object) {
            object->Release();
        }
        Memory::FreeBuffer(eid);
    }
    if (live) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(
            L"IDM: ORPHANING PST OBJECT: Mapping already exists for KorID %d (%d->%08X) and PST obj %08X is live. "
            L"Replacing with %d->%08X thereby orphaning PST obj %08X",
            serverId, serverId, oldLocalId, oldLocalId, serverId, localId, oldLocalId);
    } else {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(
            L"IDM: ORPHANED IDM RECORD: Mapping already exists for KorID %d (%d->%08X) but the PST object %d does "
            L"not exist. Replacing with %d->%08X",
            serverId, serverId, oldLocalId, oldLocalId, serverId, localId);
    }
}

// Opens the new object to check (and correct) its stamp.
void FileMapper::CheckStamp(long serverId, ULONG localId, ULONG cb, BYTE *eid)
{
    const ULONG tag = m_pOwner ? m_pOwner->KorvexIdTag() : 0;
    IMAPIProp *object = nullptr;
    ULONG type = 0;
    // Opened without MAPI_MODIFY first, so that an object with the right stamp is only read. It is
    // opened again for writing when the stamp is absent or wrong.
    HRESULT hr = m_pStore->OpenEntry(cb, reinterpret_cast<ENTRYID *>(eid), &IID_IMAPIProp, 0, &type,
                                     reinterpret_cast<IUnknown **>(&object));
    if (FAILED(hr) || !object) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(
            L"IDM: ADDING MAPPING FOR NONEXISTENT OBJ: While adding mapping %d->%08X, MAPI obj %08X not found. hr:%08X",
            serverId, localId, localId, hr);
        return;
    }
    ScopedBuffer<SPropValue> stamp;
    hr = ReadOneProp(object, tag, 0, stamp);
    object->Release();
    if (stamp && stamp->Value.l == serverId) {
        return;
    }
    if (!stamp) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(
            L"IDM: ADDING MAPPING FOR UNSTAMPED OBJ: While adding mapping %d->%08X MAPI obj %08X contains no stamp -> "
            L"Stamping with %d. hr: %08X",
            serverId, localId, localId, serverId, hr);
    } else {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(
            L"IDM: ADDING MAPPING FOR INCORRECTLY STAMPED OBJ: While adding mapping %d->%08X MAPI obj %08X contains "
            L"wrong stamp %d -> Restamping with %d",
            serverId, localId, localId, stamp->Value.l, serverId);
    }
    hr = m_pStore->OpenEntry(cb, reinterpret_cast<ENTRYID *>(eid), &IID_IMAPIProp, MAPI_MODIFY, &type,
                             reinterpret_cast<IUnknown **>(&object));
    if (FAILED(hr) || !object) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"IDM: Failed to open object to update stamp hr:%08X", hr);
        return;
    }
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = serverId;
    // The new stamp is stored only with SaveChanges. When either call fails the error is logged
    // and Put still adds the mapping, because this method returns no result.
    if (FAILED(hr = object->SetProps(1, &value, nullptr))) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"Failed to correct KorvexID %08X", hr);
    } else if (FAILED(hr = object->SaveChanges(KEEP_OPEN_READWRITE))) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"Failed to SaveChanges to stamp KorvexID: %08X", hr);
    } else {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"IDM: Stamped successfully");
    }
    object->Release();
}

void FileMapper::Put(long id, ULONG cb, BYTE *eid, int checkStamp)
{
    if (cb != 24 || !eid) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"IDM: Invalid entryid. size = %d is not size of PST entry id",
                                                       cb);
        return;
    }
    Locked guard(*this, m_bOpened ? TRUE : FALSE);
    if (FAILED(CheckCache())) {
        return;
    }
    // The local id is the last four bytes of the 24-byte entry id, which is why the length was
    // checked first.
    const ULONG localId = Idm::ReadU32(eid + 20);
    auto owner = m_pstToKor.find(localId);
    // Logged but not refused. If id 5 holds the local id and id 7 now maps to it, the reverse
    // entry goes to 7 further down, while 5 keeps its forward entry.
    if (owner != m_pstToKor.end() && owner->second != id) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(
            L"IDM: PSTID ALREADY MAPPED: Detected passed in PstID %08X is already referenced by KorID %d while "
            L"attempting to map from KorID %d",
            localId, owner->second, id);
    }
    auto known = m_korToPst.find(id);
    const bool replacing = known != m_korToPst.end();
    // Putting an existing pair again changes nothing: no new tentative entry, no new stamp, and so
    // no reload in other processes.
    if (replacing && known->second == localId) {
        return;
    }
    const ULONG oldLocalId = replacing ? known->second : 0;
    if (replacing) {
        ReportReplacement(id, oldLocalId, localId);
    }
    if (checkStamp) {
        CheckStamp(id, localId, cb, eid);
    }
    ULONG slot = 0;
    // A replaced mapping stays in its own slot, so the server id doesn't end up in two slots.
    auto ownSlot = replacing ? m_korToSlot.find(id) : m_korToSlot.end();
    if (replacing && ownSlot == m_korToSlot.end()) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"Failed to find slot to be replaced.");
    }
    const bool newSlot = ownSlot == m_korToSlot.end();
    // Growth comes before any change to the tables or the slot, so a failure leaves the mappings
    // as they were.
    if (newSlot && m_freeSlots.empty() && !GrowFile()) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"IDM: Failed to add mapping %d->%08X", id, localId);
        return;
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Adding mapping %d->%08X", id, localId);
    if (newSlot) {
        if (m_freeSlots.empty()) {
            KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"m_emptyIdCache size is 0 for id = %d GetLastError() = %d",
                                                           id, GetLastError());
            KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::Put")(L"Failed to add mapping %d->%08X", id, localId);
            return;
        }
        slot = m_freeSlots.front();
        m_freeSlots.pop_front();
    } else {
        slot = ownSlot->second;
    }
    // Records written during a rebuild count as confirmed at once and get no entry in the
    // tentative list.
    const BYTE flags = m_nRebuilding ? 0 : Idm::kFlagAdd;
    // The address is taken only now because GrowFile may have mapped the file anew.
    BYTE *at = Slot(slot);
    // Flags, then the local id, then the server id: a new slot reads empty or torn until the last
    // write, a replaced one as the old record until its local id changes.
    at[8] = newSlot ? flags : static_cast<BYTE>((at[8] & ~Idm::kFlagAdd) | flags);
    at[9] = at[10] = at[11] = 0;
    Idm::WriteU32(at + 4, localId);
    // A replaced slot already holds this server id.
    if (newSlot) {
        Idm::WriteU32(at, static_cast<ULONG>(id));
    }
    if (replacing) {
        auto back = m_pstToKor.find(oldLocalId);
        // The old local id may have been taken over by another server id, whose reverse entry must
        // not be lost.
        if (back != m_pstToKor.end() && back->second == id) {
            m_pstToKor.erase(back);
        }
    }
    m_korToPst[id] = localId;
    m_korToSlot[id] = slot;
    m_pstToKor[localId] = id;
    CheckTableSizes();
    if (!m_nRebuilding) {
        // The entry names the pair as well as the slot. After 5->A and then 5->B in the same slot,
        // the entry for A no longer matches and does nothing, while the one for B confirms the
        // record.
        AddTentative(id, localId, Idm::kFlagAdd, slot);
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Tentative ADD added for %d->%08X", id, localId);
    }
    // The stamp moves after the slot and the tables are complete, so a process that notices it
    // finds a finished record to load.
    StampChange();
    FlushChange(slot);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Mapping %d->%08X (%s) added successfully at index %d", id, localId,
                                          ::NidType(NodeType(localId)), slot);
    // With the test switch on, only node type 0x04 reaches the termination call. It comes after
    // the flush, so a process ended there leaves the new record tentative, outside a rebuild.
    if (!(Util::IsTesting(L"TestMultKorIDOnePstID") && NodeType(localId) != 0x04)) {
        Util::TestModeTerminate(L"TermAfterIDMPut", TRUE);
    }
    Util::TraceIdMapperPutMessage(kTraceLevel, static_cast<ULONG>(id), eid, cb, TraceName(), TRUE);
}

BOOL FileMapper::Remove(long id)
{
    Locked guard(*this, m_bOpened ? TRUE : FALSE);
    if (FAILED(CheckCache())) {
        return FALSE;
    }
    auto known = m_korToPst.find(id);
    auto slotAt = m_korToSlot.find(id);
    if (known == m_korToPst.end() || slotAt == m_korToSlot.end()) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Mapping for KorID %d not found", id);
        return FALSE;
    }
    const ULONG localId = known->second;
    const ULONG slot = slotAt->second;
    // If another server id took over the local id, its reverse entry stays.
    auto back = m_pstToKor.find(localId);
    if (back != m_pstToKor.end() && back->second == id) {
        m_pstToKor.erase(back);
    }
    m_korToPst.erase(known);
    m_korToSlot.erase(slotAt);
    // While verifying, the record is already known to be an orphan, so its slot is freed at once.
    // Otherwise the pair stays in the slot with the removal flag, so that a check after an
    // unexpected exit can still take the removal back.
    if (m_pOwner && m_pOwner->IsVerifying()) {
        FreeSlotNow(slot);
    } else {
        // An add flag still set is kept beside the new one. The older entry then clears the add
        // flag when it matures, and the removal entry frees the slot after it.
        Slot(slot)[8] |= Idm::kFlagDel;
        AddTentative(id, localId, Idm::kFlagDel, slot);
    }
    StampChange();
    FlushChange(slot);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Mapping %d->%08X removed successfully from index %d", id, localId, slot);
    Util::TestModeTerminate(L"TermAfterIDMRemove", TRUE);
    return TRUE;
}

// Empties the map. When the file cannot be cut (another process maps it) the old slots are
// already zero, so no removed record comes back with a later growth.
void FileMapper::RemoveAll()
{
    if (!m_bOpened) {
        return;
    }
    Locked guard(*this, TRUE);
    if (!m_bWholeFile && !MapWholeFile()) {
        return;
    }
    // Counted from the view and not from the header, so slots beyond the header's count are
    // emptied too.
    const ULONGLONG room = (m_ullViewBytes - Idm::kHeaderBytes) / Idm::kSlotBytes;
    std::memset(m_pView + Idm::kHeaderBytes, 0, static_cast<size_t>(room * Idm::kSlotBytes));
    // Flushes the zeros through the end of the mapping before the slot count drops.
    FlushRange(0, 0);
    Idm::WriteU32(m_pView + Idm::kOffSlotCount, 1);
    // The old stamp is put back on purpose: the header now differs from it, so the next operation
    // reloads and finds the free slots again. With 100 remembered and a later stamp in the header,
    // CheckCache can't take the emptied tables for current.
    const ULONGLONG remembered = m_ullStamp;
    StampChange();
    m_ullStamp = remembered;
    {
        Util::AutoCriticalSection tentative(m_csTentativeList);
        m_tentative.clear();
        WriteTentativeCount();
    }
    // Windows refuses to shorten a file while a view of it is mapped, so this process must give up
    // its own view first.
    DropView();
    LARGE_INTEGER cut{};
    cut.QuadPart = Idm::kNewFileBytes;
    if (!SetFilePointerEx(m_hFile, cut, nullptr, FILE_BEGIN) || !SetEndOfFile(m_hFile)) {
        KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::RemoveAll")(L"Cannot cut id mapper file %s - %d", m_path.c_str(),
                                                               GetLastError());
    }
    // Mapped again whether or not the cut worked, since the flush below needs a view.
    MapWholeFile();
    FlushAndUpdateFileLastModTime();
    ClearCache();
}

// The owner must be set; VerifyTentative returns early when it is not.
bool FileMapper::ObjectCarriesId(long serverId, ULONG localId)
{
    ULONG cb = 0;
    BYTE *eid = nullptr;
    if (FAILED(CreateEntryIDFromPstID(localId, &cb, &eid))) {
        return false;
    }
    ULONG type = 0;
    IUnknown *object = nullptr;
    bool carries = false;
    if (OpenMAPIObject(cb, eid, &type, &object) && object) {
        IMAPIProp *prop = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void **>(&prop))) && prop) {
            ScopedBuffer<SPropValue> stamp;
            ReadOneProp(prop, m_pOwner->KorvexIdTag(), 0, stamp);
            // Existence alone isn't enough: if the record says 7 and the object is stamped 8, or
            // has no stamp, the result is false.
            carries = stamp && stamp->Value.l == serverId;
            prop->Release();
        }
        object->Release();
    }
    Memory::FreeBuffer(eid);
    return carries;
}

// A tentative entry acts on its slot only while the slot still holds the entry's pair.
BOOL FileMapper::SolidifySingleRecord(long serverId, BYTE flags)
{
    Util::AutoCriticalSection guard(m_csTentativeList);
    for (const Tentative &entry : m_tentative) {
        if (entry.serverId == serverId && entry.flags == flags) {
            // Copied because SolidifyEntry runs after the section is left, when the list may
            // change. The entry itself stays in the list; SolidifyMature later finds that its slot
            // no longer matches and drops it.
            const Tentative copy = entry;
            guard.Leave();
            return SolidifyEntry(copy);
        }
    }
    KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::SolidifySingleRecord")(L"IDM record KorID %d not found in cache",
                                                                      serverId);
    return FALSE;
}

BOOL FileMapper::SolidifyEntry(const Tentative &entry, bool undoRemoval)
{
    // The map may have been emptied and cut since the entry was made, so the slot number can lie
    // beyond the view.
    if (entry.slot >= ViewSlotCount()) {
        KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::SolidifySingleRecord")(L"IDM record KorID %d not found in cache",
                                                                          entry.serverId);
        return FALSE;
    }
    BYTE *at = Slot(entry.slot);
    if (static_cast<long>(Idm::ReadU32(at)) != entry.serverId || Idm::ReadU32(at + 4) != entry.localId ||
        !(at[8] & entry.flags)) {
        return FALSE;  // the slot moved on: the entry has nothing left to confirm
    }
    // Confirming an addition only clears its flag, as the tables have held the record since Put or
    // the load.
    if (entry.flags == Idm::kFlagAdd) {
        // A removal is taken back only if the server id has no newer mapping. After 5->A was
        // removed and 5->B was put in another slot, the slot of A is freed and 5->B stays.
        at[8] &= ~Idm::kFlagAdd;
    } else if (undoRemoval && !m_korToPst.count(entry.serverId)) {
        // Clears both flags, since the record may carry the add flag too.
        at[8] = 0;
        m_korToPst[entry.serverId] = entry.localId;
        m_korToSlot[entry.serverId] = entry.slot;
        m_pstToKor[entry.localId] = entry.serverId;
    } else {
        FreeSlotNow(entry.slot);
    }
    // Flushes the slot alone. SolidifyMature and VerifyTentative move the stamp and write the
    // header once, after all their entries.
    FlushRange(Idm::SlotOffsetBytes(entry.slot), Idm::kSlotBytes);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"KorvexID %d (%s) solidified successfully", entry.serverId,
                                          ::TentFlags(entry.flags));
    return TRUE;
}

void FileMapper::SolidifyMature(int force)
{
    if (!m_bOpened) {
        return;
    }
    Locked guard(*this, TRUE);
    // A mapper that was never loaded isn't loaded just for this; its list is empty and the method
    // ends below. A reload gives the entries new ticks, so they wait again unless force is set.
    if (m_ullStamp && FAILED(CheckCache())) {
        return;
    }
    Util::AutoCriticalSection tentative(m_csTentativeList);
    if (m_tentative.empty()) {
        if (force) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"No IDM records to solidify at shutdown");
        }
        return;
    }
    if (!g_logger.IsThreadName(L"IDMSOLID")) {
        g_logger.SetThreadName(L"IDMSOLID", 0, 1, 0, L"");
    }
    if (force) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Forcing solidify due to shutdown");
    }
    const DWORD now = GetTickCount();
    int solidified = 0;
    while (!m_tentative.empty()) {
        const Tentative entry = m_tentative.front();
        // The unsigned subtraction stays right when the tick counter wraps: a tick of 0xFFFFFFF0
        // and a now of 0x10 give 32 ms.
        const DWORD age = now - entry.tick;
        // The front entry is the oldest, so once it is too young the rest are as well. With force
        // the age doesn't matter.
        if (!force && age < FileMapperMgr::MatureAgeMs()) {
            break;
        }
        // The entry leaves the list whatever SolidifyEntry returns, because FALSE means its slot
        // no longer holds anything to confirm.
        m_tentative.pop_front();
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Solidifying %s in %d->%08X (aged %d secs)", ::TentFlags(entry.flags),
                                              entry.serverId, entry.localId, static_cast<int>(age / 1000));
        if (SolidifyEntry(entry)) {
            ++solidified;
        }
    }
    // The stamp moves only if a slot was changed, which spares other processes a needless reload.
    // Without a change only the count is brought up to date.
    if (solidified) {
        WriteTentativeCount();
        StampChange();
        FlushRange(0, Idm::kHeaderBytes);
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Solidified %d IDM record(s). %d tentative remain. (%s)", solidified,
                                              static_cast<int>(m_tentative.size()), LogTag());
    } else {
        WriteTentativeCount();
        KVX_RPC_COMMENT(AreaGeneral, General)(L"No IDM records solidified. %d tentative remain. (%s)",
                                              static_cast<int>(m_tentative.size()), LogTag());
    }
}

// Whether to check is decided by the load from the tentative bits in the slots: the header's
// count may have been overwritten by another process.
HRESULT FileMapper::LoadAndVerifyIfNec()
{
    if (!m_bOpened) {
        return MAPI_E_NOT_INITIALIZED;
    }
    Locked guard(*this, TRUE);
    FileMapperMgr &manager = FileMapperMgr::Instance();
    if (manager.IsVerified()) {
        return S_OK;
    }
    if (m_ulTentativeCopy) {
        KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::LoadAndVerifyIfNec")(
            L"%d tentative records detected in IDM - preloading IDM for verification", m_ulTentativeCopy);
    }
    ClearCache();
    // This load runs the verification itself while the manager is not marked as verified. After a
    // failure the mark stays unset, so a later load tries again.
    const HRESULT hr = LoadCache(0);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::FileMapper::LoadAndVerifyIfNec")(L"LoadCache() failed. %08X", hr);
        return hr;
    }
    manager.SetVerified();
    return S_OK;
}

HRESULT FileMapper::VerifyTentative()
{
    std::deque<Tentative> entries;
    {
        Util::AutoCriticalSection guard(m_csTentativeList);
        // The list is moved out so that the loop works on entries that Remove and other calls
        // can't alter meanwhile.
        entries.swap(m_tentative);
    }
    if (entries.empty() || !m_pOwner) {
        return S_OK;
    }
    // Makes Remove free slots at once instead of adding new tentative removals. It must be
    // switched off again after the loop, or later removals would skip their waiting time.
    m_pOwner->SetVerifying(true);
    for (const Tentative &entry : entries) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Processing tentative %s for %d->%08X ...", ::TentFlags(entry.flags),
                                              entry.serverId, entry.localId);
        bool found = false;
        if (entry.flags == Idm::kFlagAdd) {
            ULONG type = 0;
            IUnknown *object = nullptr;
            // An added record is in the tables, so the owner can look it up by server id; success
            // without an object counts as not found.
            found = m_pOwner->Get(entry.serverId, &type, &object) && object;
            if (object) {
                object->Release();
            }
        } else {
            // A removed record is not in the tables, so its object is opened by local id and its
            // stamp compared.
            found = ObjectCarriesId(entry.serverId, entry.localId);
        }
        if (found) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"    ... record valid -> solidify IDM record");
            // An addition has its flag cleared; a removal whose object still exists goes back into
            // the tables.
            if (!SolidifyEntry(entry, true)) {
                KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::VerifyTentative")(L"Failed to solidify IDM record %d",
                                                                             entry.serverId);
            }
            continue;
        }
        KVX_RPC_COMMENT(AreaGeneral, General)(
            entry.flags == Idm::kFlagAdd ? L"    ... MAPI obj for %d->%08X not found -> remove orphan IDM record"
                                         : L"    ... MAPI obj for %d->%08X not found -> Solidify Remove() of IDM record",
            entry.serverId, entry.localId);
        // An orphaned addition must leave the tables as well as the slot, which Remove does. A
        // removal is already out of the tables, so only its slot has to be freed.
        const BOOL removed = entry.flags == Idm::kFlagAdd ? Remove(entry.serverId) : SolidifyEntry(entry);
        if (!removed) {
            KVX_RPC_WARNING(L"Korvex::Mapi::FileMapper::VerifyTentative")(L"Failed to remove orphan IDM record");
        }
    }
    {
        Util::AutoCriticalSection guard(m_csTentativeList);
        WriteTentativeCount();
    }
    // One move of the stamp covers the whole batch, since SolidifyEntry changes slots without
    // moving it.
    StampChange();
    FlushAndUpdateFileLastModTime();
    m_pOwner->SetVerifying(false);
    return S_OK;
}

}  // namespace Korvex::Mapi
