// What a UID maps to: the entry id of the local appointment that carries it, and whether the
// caller has met that appointment yet (the found flag).
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API UidMapEntry {
public:
    UidMapEntry() = default;
    UidMapEntry(ULONG count, const BYTE *bytes, bool found);
    UidMapEntry(const UidMapEntry &other) = default;
    UidMapEntry &operator=(const UidMapEntry &other) = default;
    ~UidMapEntry();

    // Points at the entry's own bytes: valid while the entry lives unchanged.
    void GetEntryId(SBinary &entryId) const;
    void GetEntryId(std::vector<BYTE> &entryId) const { entryId = m_entryId; }
    bool GetFound() const { return m_bFound; }
    void SetFound(bool found) { m_bFound = found; }

private:
    bool m_bFound = false;
    std::vector<BYTE> m_entryId;
};

}  // namespace Korvex::Mapi
