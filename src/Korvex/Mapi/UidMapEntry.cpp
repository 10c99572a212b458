/*
 * Keeps a counted byte string in the inline array or in the heap vector, its length alone telling
 * which one Bytes() reads.
 */
#include "Mapi/UidMapEntry.h"

#include <cstring>

namespace Korvex::Mapi {

UidMapEntry::UidMapEntry(ULONG count, const BYTE *bytes, bool found) : m_bFound(found)
{
    // Without bytes m_cb stays 0, and both GetEntryId forms then give an empty id.
    if (!bytes || !count) {
        return;
    }
    m_cb = count;
    if (count <= cbInline) {
        std::memcpy(m_inline, bytes, count);
    } else {
        m_heap.assign(bytes, bytes + count);
    }
}

UidMapEntry::~UidMapEntry() = default;

void UidMapEntry::GetEntryId(SBinary &entryId) const
{
    entryId.cb = m_cb;
    entryId.lpb = m_cb ? const_cast<BYTE *>(Bytes()) : nullptr;
}

void UidMapEntry::GetEntryId(std::vector<BYTE> &entryId) const
{
    entryId.assign(Bytes(), Bytes() + m_cb);
}

}  // namespace Korvex::Mapi
