// The entry ids of the store. An object's is 24 bytes: 4 flag bytes, the 16-byte store key, the
// 4-byte little-endian node id, whose low 5 bits give the kind of node and the rest its index. The
// store's own is 4 flag bytes, the provider's identifier, 2 reserved bytes and the path of the
// store file as NUL-terminated UTF-16 text.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KvxPst {

enum NodeKind : ULONG {
    kNodeStore = 0x01,
    kNodeFolder = 0x02,
    kNodeMessage = 0x04,
    kNodeAssociated = 0x08,
    // Objects that no entry id names.
    kNodeAttachment = 0x10,
    kNodeEmbedded = 0x11,
};

class EntryId {
public:
    static constexpr ULONG kObjectSize = 24;

    static ULONG NodeId(int64_t oid, ULONG kind) { return static_cast<ULONG>(oid << 5) | kind; }
    static int64_t OidOf(ULONG nodeId) { return static_cast<int64_t>(nodeId >> 5); }
    static ULONG KindOf(ULONG nodeId) { return nodeId & 0x1F; }

    static std::vector<BYTE> Object(const MAPIUID &storeKey, ULONG nodeId);
    // The node id of a 24-byte entry id of this store; MAPI_E_INVALID_ENTRYID for any other length
    // or another store's key.
    static HRESULT ParseObject(ULONG cb, const void *entryId, const MAPIUID &storeKey, ULONG &nodeId);
    // Equality of two entry ids as CompareEntryIDs sees it: the flag bytes do not count.
    static bool SameObject(ULONG cb1, const void *id1, ULONG cb2, const void *id2);

    static std::vector<BYTE> Store(const MAPIUID &provider, const std::wstring &path);
    // The file path inside a store entry id (raw, or wrapped by MAPI around the raw form when the
    // provider's identifier is known).
    static std::optional<std::wstring> StorePath(ULONG cb, const void *entryId, const MAPIUID *provider = nullptr);
};

}  // namespace KvxPst
