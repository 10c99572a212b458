#include "Mapi/UidMapEntry.h"

namespace Korvex::Mapi {

UidMapEntry::UidMapEntry(ULONG count, const BYTE *bytes, bool found) : m_bFound(found)
{
    if (bytes && count) {
        m_entryId.assign(bytes, bytes + count);
    }
}

UidMapEntry::~UidMapEntry() = default;

void UidMapEntry::GetEntryId(SBinary &entryId) const
{
    entryId.cb = static_cast<ULONG>(m_entryId.size());
    entryId.lpb = m_entryId.empty() ? nullptr : const_cast<BYTE *>(m_entryId.data());
}

}  // namespace Korvex::Mapi
