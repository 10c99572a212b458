// What a UID maps to: the entry id of the local appointment that carries it, and whether the
// caller has met that appointment yet (the found flag). Entry ids of a usual size are held inside
// the entry itself, so that maps of many entries cost no allocation per entry.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API UidMapEntry {
public:
    static constexpr ULONG cbInline = 40;

    UidMapEntry() = default;
    UidMapEntry(ULONG count, const BYTE *bytes, bool found);
    UidMapEntry(const UidMapEntry &other) = default;
    UidMapEntry(UidMapEntry &&other) noexcept = default;
    UidMapEntry &operator=(const UidMapEntry &other) = default;
    UidMapEntry &operator=(UidMapEntry &&other) noexcept = default;
    ~UidMapEntry();

    // Points at the entry's own bytes: valid while the entry lives unchanged.
    void GetEntryId(SBinary &entryId) const;
    void GetEntryId(std::vector<BYTE> &entryId) const;
    bool GetFound() const { return m_bFound; }
    void SetFound(bool found) { m_bFound = found; }

private:
    const BYTE *Bytes() const { return m_cb <= cbInline ? m_inline : m_heap.data(); }

    bool m_bFound = false;
    ULONG m_cb = 0;
    BYTE m_inline[cbInline] = {};
    std::vector<BYTE> m_heap;  // an entry id longer than cbInline
};

}  // namespace Korvex::Mapi
