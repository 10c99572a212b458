// The block list a folder keeps in PR_ADDITIONAL_REN_ENTRYIDS_EX: blocks of (16-bit persist id,
// 16-bit size, elements), each element (16-bit element id, 16-bit size, data), all little-endian.
// Persist id 0 ends the list, element id 0 ends a block, element id 1 holds an entry id.
//   ULONG cb = 0; const BYTE *eid = nullptr;
//   if (PersistDataBlocks::FindEntryId(value.lpb, value.cb, 0x8008, cb, eid) == S_OK) ...
// Nothing is read outside the bytes given: a header needs its 4 bytes, a size what is left.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Store::PersistDataBlocks {

constexpr WORD kElementEntryId = 1;
// A block header and an element header.
constexpr ULONG kHeaderSize = 4;

// S_OK with the size and a pointer into data of the entry id of block persistId;
// MAPI_E_NOT_FOUND when there is none or the value is cut short (logged).
HRESULT FindEntryId(const BYTE *data, ULONG size, WORD persistId, ULONG &entryIdSize, const BYTE *&entryId);

// The size of a value that puts a new block with an entry id of entryIdSize bytes in front of
// oldSize bytes; false when the block or the value would not fit their size fields.
bool PrependedSize(ULONG oldSize, ULONG entryIdSize, ULONG &newSize);

// Writes into out (exactly newSize bytes, from PrependedSize) the new block followed by old.
void WritePrepended(BYTE *out, WORD persistId, const BYTE *entryId, ULONG entryIdSize, const BYTE *old,
                    ULONG oldSize);

}  // namespace Korvex::Store::PersistDataBlocks
