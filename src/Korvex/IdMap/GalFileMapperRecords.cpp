// The memory copy of a GAL reference map and every change to it: the load walk and its checks,
// the rebuild check against the GAL folder, look-ups, puts into free blocks and removals.
#include "IdMap/GalFileMapper.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <vector>

#include "Base/CStopwatch.h"
#include "Diagnostics/EventTrace.h"
#include "IdMap/FileMapper.h"
#include "IdMap/GalIdmLayout.h"
#include "IdMap/IdMapper.h"
#include "IdMap/IdmLayout.h"
#include "KorvexTrace.h"
#include "Mapi/FolderCreation.h"
#include "ScopedInterface.h"
#include "Threading/AutoCrossProcessLock.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaGeneral;
using Util::LogBits::General;

// Keeps three look-up tables in step with the blocks of a mapped file, where a block is either a
// used record or free space. Public calls take the lock, let CheckCache compare the file's stamp
// with the one last loaded, and then work on the tables. A reload goes through LoadCache, which
// fills the tables from the blocks and compares their count with the folder. A put first removes
// whatever conflicts with the new mapping and then carves a record out of the free list. The file
// is the authority: the tables hold offsets into it and must change under the same lock as the
// bytes.
const wchar_t kSource[] = L"src\\Korvex\\IdMap\\GalFileMapperRecords.cpp";
const wchar_t kLoad[] = L"Korvex::Mapi::GalFileMapper::LoadCache";
const wchar_t kPut[] = L"Korvex::Mapi::GalFileMapper::Put";
const wchar_t kRemove[] = L"Korvex::Mapi::GalFileMapper::Remove";
constexpr UCHAR kTraceLevel = 4;
// Offsets, block lengths and the free total are 32-bit, so a file has to stay below this size. At
// exactly 4 GiB the size cast to ULONG would be 0.
constexpr ULONGLONG kFourGiB = 0x100000000ULL;

// Yields an empty string both for empty input and for a failed conversion, so callers test the
// result, not only the argument.
std::string ToUtf8(const std::wstring &text)
{
    if (text.empty()) {
        return {};
    }
    // Measures first and converts second. The explicit length keeps a terminating NUL out of the
    // count, so the result's size is the number of text bytes, which WriteRecord relies on for its
    // block length.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                            nullptr);
    }
    return out;
}

}  // namespace

// Decides whether the tables still describe the file. A stamp of 0 means nothing has been loaded
// yet, so the reload happens without the warning. Table offsets are meaningful only after this
// returned success and while the caller still holds the lock, since another process may rewrite
// the blocks once it is released.
HRESULT GalFileMapper::CheckCache()
{
    if (!m_bOpened) {
        return MAPI_E_NOT_INITIALIZED;
    }
    // The callers in this file that hold the lock come through here again, and so does LoadCache
    // below, so the lock has to allow nested entry by the same thread.
    Util::AutoCrossProcessLock guard(m_lock, TRUE);
    // Without the whole file mapped the tables count as stale whatever the stamp says, so a load
    // that failed before mapping is tried again by the next call.
    if (m_bWholeFile && m_ullStamp && HeaderStamp() == m_ullStamp) {
        return S_OK;
    }
    if (m_ullStamp) {
        KVX_RPC_WARNING(L"Korvex::Mapi::GalFileMapper::CheckCache")(
            L"Detected external modification of mapper data. Reloading cache.");
    }
    // Emptied before the load, because LoadCache can return early; its failure must not leave
    // entries of the outdated file behind.
    ClearCache();
    const HRESULT hr = LoadCache(1);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::CheckCache")(L"Failed to load cache - %x", hr);
    }
    return hr;
}

// The argument is ignored: each call is a full reload. The checks run from cheap to costly: size
// limits, mapping, signature, then the block walk, and the tables are filled only when all of them
// passed.
HRESULT GalFileMapper::LoadCache(int)
{
    if (!m_bOpened) {
        return MAPI_E_NOT_INITIALIZED;
    }
    ::CStopwatch watch;
    Util::AutoCrossProcessLock guard(m_lock, TRUE);
    m_ullStamp = HeaderStamp();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_hFile, &size)) {
        KVX_RPC_ERROR(kLoad)(L"Can't get file size: %d", GetLastError());
        return MAPI_E_NOT_INITIALIZED;
    }
    // Checked before mapping: such a file is never mapped.
    if (static_cast<ULONGLONG>(size.QuadPart) >= kFourGiB) {
        KVX_RPC_ERROR(kLoad)(L"File size exceeds ULONG_MAX! %d", static_cast<int>(size.QuadPart >> 32));
        DestroyMemMappedFile();
        return MAPI_E_NOT_INITIALIZED;
    }
    // The signature, stamp and free total lie in the header, so a shorter file is refused before
    // the signature is read.
    if (size.QuadPart < GalIdm::kHeaderBytes) {
        KVX_RPC_ERROR(kLoad)(L"Corrupted file %s", m_path.c_str());
        return MAPI_E_CORRUPT_DATA;
    }
    if (!CreateMemMappedFile()) {
        return MAPI_E_NOT_ENOUGH_RESOURCES;
    }
    if (Idm::ReadU32(m_pView) != GalIdm::kSignature) {
        KVX_RPC_ERROR(kLoad)(L"Corrupted file %s", m_path.c_str());
        DestroyMemMappedFile();
        return MAPI_E_CORRUPT_DATA;
    }
    // The cast loses nothing, because sizes of 4 GiB and more were refused above. WalkBlocks takes
    // this value as the end of the last block.
    m_ulFileSize = static_cast<ULONG>(size.QuadPart);
    // Set before the rebuild check below, so that calls made during a rebuild compare against the
    // stamp of the file just loaded.
    m_ullStamp = HeaderStamp();
    ClearCache();
    WalkBlocks();
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d mappings", static_cast<int>(m_refs.size()));
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d free blocks", static_cast<int>(m_freeBlocks.size()));
    // A rebuild can lead back here through CheckCache. Its map is still incomplete then, so the
    // count would differ from the folder's and start a rebuild inside the rebuild.
    if (m_nRebuilding) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Supressing rebuild check because already rebuilding");
    } else {
        CheckGalFolder();
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"... GAL IDM loaded in %dms", static_cast<int>(watch.GetElapsedMillisecs()));
    return S_OK;
}

// Fills the tables from the blocks. The walk ends at the first block it cannot trust, never
// reading past the view, and that tail becomes one free block so that the next records written
// there are found again; the rebuild check then restores the references that were lost.
void GalFileMapper::WalkBlocks()
{
    ULONGLONG freeBytes = 0;
    ULONG offset = GalIdm::kHeaderBytes;
    while (offset < m_ulFileSize) {
        const ULONG left = m_ulFileSize - offset;
        // Fewer than four bytes cannot hold a length field. They are treated as length 0, which
        // the first test below reports as damage, and nothing past the view is read.
        const ULONG length = left >= 4 ? Idm::ReadU32(Block(offset)) : 0;
        const char *damage = nullptr;
        const BYTE *nul = nullptr;
        if (length == 0) {
            damage = "a block of length zero";
        } else if (length > left) {
            damage = "a block that runs past the end of the file";
        } else if (length < GalIdm::kRecordOverhead) {
            damage = "a block shorter than 14 bytes";
        } else if (Block(offset)[GalIdm::kOffMarker] == GalIdm::kUsed) {
            // The search is limited to this block. A hit proves that the text ends inside it, and
            // from here on a non-null nul also marks the block as a used record.
            nul = static_cast<const BYTE *>(
                std::memchr(Block(offset) + GalIdm::kOffReference, 0, length - GalIdm::kOffReference));
            if (!nul) {
                damage = "a record whose reference has no NUL";
            }
        } else if (Block(offset)[GalIdm::kOffMarker] != GalIdm::kFree) {
            damage = "a block with an unknown marker";
        }
        if (damage) {
            KVX_RPC_ERROR(kLoad)(L"GAL IDM damaged at offset %d (%hs); the %d bytes from there are freed", offset,
                                 damage, left);
            ReclaimTail(offset);
            // The file size is read again instead of using left, since ReclaimTail may have grown
            // the file to make the tail long enough for a block.
            freeBytes += m_ulFileSize - offset;
            break;
        }
        const BYTE *at = Block(offset);
        // Damage was handled above, so no NUL pointer means a free block. Adjacent free blocks are
        // not merged: two of 40 bytes stay two entries and cannot serve a record of 60.
        if (!nul) {
            m_freeBlocks.emplace(length, offset);
            freeBytes += length;
            offset += length;
            continue;
        }
        const ULONG localId = Idm::ReadU32(at + GalIdm::kOffLocalId);
        const long serverId = static_cast<long>(Idm::ReadU32(at + GalIdm::kOffServerId));
        const char *text = reinterpret_cast<const char *>(at + GalIdm::kOffReference);
        auto [record, added] = m_refs.try_emplace(std::string(text, reinterpret_cast<const char *>(nul) - text),
                                                  Record{localId, offset});
        if (!added) {
            // A second copy would come back once the first is removed: it is freed now.
            KVX_RPC_ERROR(kLoad)(L"Reference '%hs' already exists; the record at offset %d is freed", text, offset);
            Block(offset)[GalIdm::kOffMarker] = GalIdm::kFree;
            std::memset(Block(offset) + 4, GalIdm::kFree, length - 4);
            m_freeBlocks.emplace(length, offset);
            freeBytes += length;
            offset += length;
            continue;
        }
        // Server id 0 stands for none and is not indexed. With a duplicate id the first record in
        // file order keeps the look-up; the later one stays reachable by its reference.
        if (serverId && !m_korToPst.try_emplace(serverId, localId).second) {
            KVX_RPC_ERROR(kLoad)(L"KorvexId %d already exists", serverId);
        }
        // Stores the address of the key inside m_refs. Nodes of an unordered_map do not move on a
        // rehash, so the pointer holds until that record is erased.
        if (!m_pstToRef.try_emplace(localId, &record->first).second) {
            KVX_RPC_ERROR(kLoad)(L"PstId %d already exists", localId);
        }
        offset += length;
    }
    // The header's total is only a running sum; the blocks decide. If it says 100 and the walk
    // found 60 free bytes, 60 is written back.
    const ULONG recorded = Idm::ReadU32(m_pView + GalIdm::kOffFreeTotal);
    if (recorded != freeBytes) {
        KVX_RPC_WARNING(kLoad)(L"The header counts %u free bytes but the blocks hold %u; corrected", recorded,
                               static_cast<ULONG>(freeBytes));
        Idm::WriteU32(m_pView + GalIdm::kOffFreeTotal, static_cast<ULONG>(freeBytes));
        FlushRange(0, GalIdm::kHeaderBytes);
    }
}

// Everything from offset on becomes one free block (grown first when it is too short to be one).
// The stamp moves on, so that other copies, which may still hold records of the tail, reload.
void GalFileMapper::ReclaimTail(ULONG offset)
{
    // A block needs at least 14 bytes. A tail of 5 cannot be described as one, so the file grows
    // and the 5 bytes become the start of the larger free block.
    if (m_ulFileSize - offset < GalIdm::kRecordOverhead) {
        if (!ExtendMemMappedFile(GalIdm::kGrowthBytes)) {
            return;
        }
        LARGE_INTEGER size{};
        GetFileSizeEx(m_hFile, &size);
        m_ulFileSize = static_cast<ULONG>(size.QuadPart);
    }
    const ULONG length = m_ulFileSize - offset;
    // The free total is left alone here, because WalkBlocks, the caller, adds up the tail itself
    // and corrects the header after its loop.
    WriteFreeBlock(offset, length);
    m_freeBlocks.emplace(length, offset);
    StampChange();
    FlushRange(offset, length);
}

// The GAL folder's contacts that the rebuild can record: those with a unique id and a server id.
void GalFileMapper::CheckGalFolder()
{
    wchar_t name[] = L"Global Address List";
    Util::ScopedInterface<IMAPIFolder> folder(GetKorvexFolder(m_pStore, name));
    // Stays 0 when the folder, the owner or its table is missing or the query fails. An empty map
    // then counts as matching.
    ULONG count = 0;
    Util::ScopedInterface<IMAPITable> contents;
    if (folder && m_pOwner && SUCCEEDED(folder->GetContentsTable(MAPI_UNICODE, contents.Out())) && contents) {
        SRestriction both[2] = {};
        both[0].rt = RES_EXIST;
        both[0].res.resExist.ulPropTag = m_pOwner->UniqueIdTag();
        both[1].rt = RES_EXIST;
        both[1].res.resExist.ulPropTag = m_pOwner->KorvexIdTag();
        SRestriction mapped{};
        mapped.rt = RES_AND;
        mapped.res.resAnd.cRes = 2;
        mapped.res.resAnd.lpRes = both;
        if (FAILED(contents->Restrict(&mapped, 0)) || FAILED(contents->GetRowCount(0, &count))) {
            count = 0;
        }
    }
    // Only the numbers are compared, not the references: 120 records against 121 contacts ask for
    // a rebuild, 120 against 120 do not.
    if (count == m_refs.size()) {
        return;
    }
    KVX_RPC_WARNING(kLoad)(L"GAL mapper needs rebuilding because mapper has %d records but GAL has %d entries",
                           static_cast<int>(m_refs.size()), static_cast<int>(count));
    IIdMapperImpl *backend = m_pOwner ? m_pOwner->Backend() : nullptr;
    if (backend && SUCCEEDED(backend->RebuildFromPstObjects(m_pStore))) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Map rebuilt successfully");
    } else {
        KVX_RPC_ERROR(kLoad)(L"Failed to rebuild IDM");
    }
}

// Builds the entry id from the store's record key and the local id, as the file keeps no complete
// entry ids. The arguments after eid serve the error text only; a null key selects the numeric
// form.
BOOL GalFileMapper::EntryIdOf(ULONG localId, ULONG *cb, BYTE **eid, const char *what, const char *key, long id)
{
    if (SUCCEEDED(FileMapper::CreateEntryIDFromPstID(m_recordKey, localId, cb, eid))) {
        return TRUE;
    }
    if (key) {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::Get")(L"Failed to create EntryID for %hs = '%hs'", what, key);
    } else {
        KVX_RPC_ERROR(L"Korvex::Mapi::GalFileMapper::Get")(L"Failed to create EntryID for %hs = %d", what, id);
    }
    return FALSE;
}

BOOL GalFileMapper::Get(const std::wstring &ref, ULONG *cb, BYTE **eid)
{
    const wchar_t *function = L"Korvex::Mapi::GalFileMapper::Get";
    if (ref.empty()) {
        KVX_RPC_ERROR(function)(L"swRef empty");
        return FALSE;
    }
    const std::string utf8 = ToUtf8(ref);
    if (utf8.empty()) {
        KVX_RPC_ERROR(function)(L"s8Ref empty");
        return FALSE;
    }
    // The lock is taken before CheckCache and held until the return, so the offsets and ids looked
    // up belong to the file state just checked. For a mapper that is not open the flag is FALSE,
    // and CheckCache refuses the call.
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    if (FAILED(CheckCache())) {
        return FALSE;
    }
    auto known = m_refs.find(utf8);
    if (known == m_refs.end()) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"ref = '%hs' is not in the mapper", utf8.c_str());
        return FALSE;
    }
    return EntryIdOf(known->second.localId, cb, eid, "ref", utf8.c_str(), 0);
}

BOOL GalFileMapper::Get(long id, ULONG *cb, BYTE **eid)
{
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    BOOL found = FALSE;
    if (SUCCEEDED(CheckCache())) {
        auto known = m_korToPst.find(id);
        if (known == m_korToPst.end()) {
            KVX_RPC_COMMENT(AreaGeneral, General)(L"id = %d is not in the mapper", id);
        } else {
            found = EntryIdOf(known->second, cb, eid, "id", nullptr, id);
        }
    }
    // Traced for hits and misses alike. The output pointers are read only after a hit, since a
    // miss leaves them unwritten.
    Util::TraceIdMapperGetMessage(kTraceLevel, static_cast<ULONG>(id), found ? *eid : nullptr, found ? *cb : 0,
                                  TraceName(), found);
    return found;
}

BOOL GalFileMapper::Contains(const std::wstring &ref)
{
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    return SUCCEEDED(CheckCache()) && m_refs.count(ToUtf8(ref)) ? TRUE : FALSE;
}

// Returns 0 for a failed load as well, so 0 alone does not prove an empty map.
ULONG GalFileMapper::Size()
{
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    return SUCCEEDED(CheckCache()) ? static_cast<ULONG>(m_refs.size()) : 0;
}

void GalFileMapper::Put(const std::wstring &ref, long id, ULONG cb, BYTE *eid)
{
    const std::string utf8 = ToUtf8(ref);
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    if (cb != 24 || !eid) {
        KVX_RPC_ERROR(kPut)(L"The passed entryid is invalid. size = %d does not match the size of PST entry id. "
                            L"Ignoring.",
                            cb);
        return;
    }
    // Look-ups refuse an empty reference, so none is recorded.
    if (utf8.empty()) {
        KVX_RPC_ERROR(kPut)(L"swRef empty");
        return;
    }
    if (FAILED(CheckCache())) {
        return;
    }
    // The local id is the last four of the 24 bytes, 20 to 23, which is why another size is
    // refused above. The rest of the entry id is not stored.
    const ULONG localId = Idm::ReadU32(eid + 20);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"ref:'%hs' id:%d PstId:%d", utf8.c_str(), id, localId);
    PutLocked(utf8, id, localId);
}

// Clears the way so that a reference, a nonzero server id and a local id each lead to one record.
// Suppose A holds server id 17 and local id 5, and B is put with 17 and 9: A's record gets server
// id 0, 17 leaves the table, and B is written with both. A stays reachable by its reference.
void GalFileMapper::PutLocked(const std::string &ref, long id, ULONG localId)
{
    bool marked = false;
    auto known = m_refs.find(ref);
    if (known != m_refs.end()) {
        if (known->second.localId == localId) {
            KVX_RPC_COMMENT(AreaGeneral, General)(
                L"The mapping ref = '%hs' -> PstId %d is already present in the mapper -> Nothing to do", ref.c_str(),
                localId);
            // The file's server id is compared as well as the table's, because they can differ:
            // after RemoveKorID2PstIDMapping the record still carries the id while the table lacks
            // it. The record is then rewritten, which restores the look-up.
            const long stored = static_cast<long>(Idm::ReadU32(Block(known->second.offset) + GalIdm::kOffServerId));
            auto kor = id ? m_korToPst.find(id) : m_korToPst.end();
            if (stored == id && (!id || (kor && kor->second == localId))) {
                KVX_RPC_COMMENT(AreaGeneral, General)(L"... and same KorvexId %d -> Nothing to do", id);
                return;
            }
            if (id && !kor) {
                KVX_RPC_WARNING(kPut)(L"Present in m_mapRefToPstId but absent from m_mapKorvexIdToPstId");
            } else if (id && kor->second != localId) {
                KVX_RPC_WARNING(kPut)(L"Present in m_mapKorvexIdToPstId but different PstId");
            }
        } else {
            KVX_RPC_WARNING(kPut)(L"Present in m_mapRefToPstId but different PstId");
        }
        marked = true;
    }
    // The server id now names this contact: another record that carried it loses it.
    if (auto kor = id ? m_korToPst.find(id) : m_korToPst.end(); kor && kor->second != localId) {
        auto other = m_pstToRef.find(kor->second);
        if (other) {
            auto record = m_refs.find(*other->second);
            BYTE *at = record != m_refs.end() ? Block(record->second.offset) : nullptr;
            // The other record is changed only if it really carries this id. The 0 goes into the
            // file too, otherwise the next load would bring the old pairing back.
            if (at && static_cast<long>(Idm::ReadU32(at + GalIdm::kOffServerId)) == id) {
                Idm::WriteU32(at + GalIdm::kOffServerId, 0);
            }
        }
        m_korToPst.erase(kor);
        marked = true;
    }
    // The local object now stands for this reference: its record under another one is stale.
    if (auto owner = m_pstToRef.find(localId); owner && *owner->second != ref) {
        // Passes a copy, because owner->second points at a key of m_refs that the removal destroys
        // while its argument is still in use.
        RemoveLocked(std::string(*owner->second));
    }
    // The mark may come from the server id step with ref itself new, hence the second test.
    // Removing first also returns the old block to the free list; it is long enough for the same
    // reference, so a rewrite needs no growth.
    if (marked && m_refs.count(ref)) {
        RemoveLocked(ref);
    }
    if (!WriteRecord(ref, id, localId)) {
        KVX_RPC_ERROR(kPut)(L"Failed to add mapping ref = '%hs' -> lPstID = %d", ref.c_str(), localId);
    }
}

// Room at the end of the file for one block of needed bytes, as a free block.
bool GalFileMapper::GrowFor(ULONG needed)
{
    const ULONG grow = needed > GalIdm::kGrowthBytes ? needed + GalIdm::kLongBlockSlack : GalIdm::kGrowthBytes;
    const ULONG end = m_ulFileSize;
    // The sum is formed in 64 bits, as in 32 bits it could wrap and pass the test. A file at the
    // limit would be refused by the next LoadCache.
    if (static_cast<ULONGLONG>(end) + grow >= kFourGiB || !ExtendMemMappedFile(grow)) {
        return false;
    }
    LARGE_INTEGER size{};
    // The new block is written only if the file has exactly the expected size, as its offset and
    // length are computed from the old end.
    if (!GetFileSizeEx(m_hFile, &size) || static_cast<ULONGLONG>(size.QuadPart) != static_cast<ULONGLONG>(end) + grow) {
        return false;
    }
    WriteFreeBlock(end, grow);
    m_ulFileSize = end + grow;
    m_freeBlocks.emplace(grow, end);
    AddFreeTotal(grow);
    return true;
}

// The record goes live by its marker, written last; until then its bytes read as the free block
// they were cut from (and its remainder, once the record's length is written, as a free block).
bool GalFileMapper::WriteRecord(const std::string &ref, long id, ULONG localId)
{
    if (ref.size() > GalIdm::kGrowthBytes * 1024) {
        KVX_RPC_ERROR(kPut)(L"Reference of %u bytes refused", static_cast<ULONG>(ref.size()));
        return false;
    }
    // The reference "uid=ab,ou=people" has 16 bytes and needs 16 + 14 = 30.
    const ULONG needed = static_cast<ULONG>(ref.size()) + GalIdm::kRecordOverhead;
    // Finds the smallest block that is long enough: with free blocks of 20, 40 and 90 bytes, a
    // need of 30 takes the 40. Among equal lengths the one added first is used.
    auto block = m_freeBlocks.lower_bound(needed);
    if (block == m_freeBlocks.end()) {
        if (!GrowFor(needed)) {
            KVX_RPC_ERROR(kPut)(L"Could not allocate disk space for new mapping data");
            KVX_RPC_ERROR(kPut)(L"Failed to add mapping Ref = '%hs'-> lPstID = %d, ", ref.c_str(), localId);
            return false;
        }
        block = m_freeBlocks.lower_bound(needed);
        if (block == m_freeBlocks.end()) {
            return false;
        }
    }
    const ULONG offset = block->second;
    const ULONG length = block->first;
    m_freeBlocks.erase(block);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Using free block of size %d at offset %d for new of size reqd %d", length,
                                          offset, needed);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Adding mapping Ref:'%hs' (id:%d)->lPstID:%d to offset %d...", ref.c_str(),
                                          id, localId, offset);
    const ULONG remainder = length - needed;
    // Taking 30 bytes from a block of 100 leaves 70. Above kLargestAbsorbed they become a free
    // block of their own; otherwise the record keeps all 100, and FreeRecord later returns them
    // through the stored length. The limit must not drop below 13, or a remainder could be shorter
    // than the 14 bytes the load walk accepts.
    const bool split = remainder > GalIdm::kLargestAbsorbed;
    // Computed only after any growth, because a Win32 file mapping has a fixed size and extending
    // the file can move the view.
    BYTE *at = Block(offset);
    if (split) {
        at[needed + GalIdm::kOffMarker] = GalIdm::kFree;
        Idm::WriteU32(at + needed, remainder);
    } else if (remainder) {
        KVX_RPC_COMMENT(AreaGeneral, General)(L"Absorbing slack. Extending m_ulSize from %d to %d", needed, length);
    }
    Idm::WriteU32(at + GalIdm::kOffLocalId, localId);
    Idm::WriteU32(at + GalIdm::kOffServerId, static_cast<ULONG>(id));
    std::memcpy(at + GalIdm::kOffReference, ref.data(), ref.size());
    at[GalIdm::kOffReference + ref.size()] = 0;
    // From this write on, a walk steps to the remainder at offset + needed, so its length and
    // marker have to be in place already.
    Idm::WriteU32(at, split ? needed : length);
    at[GalIdm::kOffMarker] = GalIdm::kUsed;
    // The whole block leaves the total and the remainder is added back: 100 taken and 70 returned
    // make 30 fewer free bytes. Absorbed slack counts as used.
    AddFreeTotal(-static_cast<LONGLONG>(length));
    if (split) {
        m_freeBlocks.emplace(remainder, offset + needed);
        AddFreeTotal(remainder);
    }
    // PutLocked has removed any earlier record of ref, so this adds a new entry and no used block
    // loses its table entry.
    auto [record, added] = m_refs.insert_or_assign(ref, Record{localId, offset});
    (void)added;
    m_pstToRef.insert_or_assign(localId, &record->first);
    if (id) {
        m_korToPst.insert_or_assign(id, localId);
    }
    StampChange();
    // After a split the range reaches just past the remainder's marker, so the record and the
    // header of the free block behind it are flushed together.
    FlushRange(offset, split ? needed + GalIdm::kOffMarker + 1 : length);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"... success");
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d mappings, %d free blocks", static_cast<int>(m_refs.size()),
                                          static_cast<int>(m_freeBlocks.size()));
    return true;
}

// The marker first: from then on the block reads as free space.
void GalFileMapper::FreeRecord(RefTable::iterator record)
{
    const ULONG offset = record->second.offset;
    const ULONG localId = record->second.localId;
    BYTE *at = Block(offset);
    // The length comes from the block, not from the reference, so that absorbed slack is freed
    // too. It and the server id are read before the fill below overwrites the block's contents.
    const ULONG length = Idm::ReadU32(at);
    const long serverId = static_cast<long>(Idm::ReadU32(at + GalIdm::kOffServerId));
    if (at[GalIdm::kOffMarker] != GalIdm::kFree) {
        at[GalIdm::kOffMarker] = GalIdm::kFree;
    }
    std::memset(at + 4, GalIdm::kFree, length - 4);
    m_freeBlocks.emplace(length, offset);
    AddFreeTotal(length);
    // The id is dropped only if it still leads to this record's local id; after a duplicate or a
    // reassignment it may belong to another record.
    if (auto kor = serverId ? m_korToPst.find(serverId) : m_korToPst.end(); kor && kor->second == localId) {
        m_korToPst.erase(kor);
    }
    // Compares key addresses, not text: where two records share a local id, only the one that owns
    // the entry removes it.
    if (auto owner = m_pstToRef.find(localId); owner && owner->second == &record->first) {
        m_pstToRef.erase(owner);
    }
    // Erased last, since the comparison above needs the key's address and m_pstToRef must not keep
    // a pointer to a destroyed key.
    m_refs.erase(record);
    FlushRange(offset, length);
}

// The argument must not refer to a key inside m_refs, because it is traced after the record has
// been erased. Callers that start from such a key pass a copy.
BOOL GalFileMapper::RemoveLocked(const std::string &ref)
{
    auto record = m_refs.find(ref);
    if (record == m_refs.end()) {
        KVX_RPC_WARNING(kRemove)(L"The object with ref = '%hs' does not exist in the data", ref.c_str());
        return FALSE;
    }
    // Both ids are fetched for the trace before FreeRecord wipes the block and erases the entry.
    const ULONG localId = record->second.localId;
    const long serverId = static_cast<long>(Idm::ReadU32(Block(record->second.offset) + GalIdm::kOffServerId));
    FreeRecord(record);
    StampChange();
    // Follows the stamp change, so that the flushed header carries the new stamp along with the
    // increased free total.
    FlushRange(0, GalIdm::kHeaderBytes);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Mapping id=%d (Ref='%hs') -> lPstID = %d, successfully removed", serverId,
                                          ref.c_str(), localId);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d mappings", static_cast<int>(m_refs.size()));
    KVX_RPC_COMMENT(AreaGeneral, General)(L"%d free blocks", static_cast<int>(m_freeBlocks.size()));
    return TRUE;
}

BOOL GalFileMapper::Remove(const std::wstring &ref)
{
    const std::string utf8 = ToUtf8(ref);
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    return SUCCEEDED(CheckCache()) ? RemoveLocked(utf8) : FALSE;
}

// Follows server id to local id to reference and then removes by reference. An id dropped by
// RemoveKorID2PstIDMapping is therefore not found here until a reload or a new put, while removal
// by reference still works.
BOOL GalFileMapper::Remove(long id)
{
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    if (FAILED(CheckCache())) {
        return FALSE;
    }
    auto kor = m_korToPst.find(id);
    if (!kor) {
        KVX_RPC_WARNING(kRemove)(L"id %d not found", id);
        return FALSE;
    }
    auto owner = m_pstToRef.find(kor->second);
    if (!owner) {
        KVX_RPC_WARNING(kRemove)(L"lPstId %d not found", kor->second);
        return FALSE;
    }
    return RemoveLocked(std::string(*owner->second));
}

// Drops the id from look-ups only; the file keeps it, so the next load brings it back.
BOOL GalFileMapper::RemoveKorID2PstIDMapping(long id)
{
    Util::AutoCrossProcessLock guard(m_lock, m_bOpened ? TRUE : FALSE);
    if (FAILED(CheckCache())) {
        return FALSE;
    }
    // The stamp does not move, so other processes keep their entry. An unknown id also gives TRUE.
    m_korToPst.erase(id);
    return TRUE;
}

}  // namespace Korvex::Mapi
