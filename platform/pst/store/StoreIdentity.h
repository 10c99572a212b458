// What every object of one open store reports about the store it belongs to, and the values the
// store computes for folders and messages rather than keeping them (entry ids, keys, kinds, access).
#pragma once

#include "Cell.h"
#include "EntryId.h"
#include "Store.h"

#include <optional>
#include <vector>

namespace KvxPst {

struct StoreIdentity {
    MAPIUID key{};
    MAPIUID provider{};
    std::vector<BYTE> storeEntryId;  // as MAPI hands it out (wrapped)
    ULONG supportMask = 0;

    Cell ObjectEntryId(int64_t oid, ULONG kind) const;
    // Store-wide values: PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_MAPPING_SIGNATURE,
    // PR_STORE_SUPPORT_MASK, PR_MDB_PROVIDER.
    std::optional<Cell> Common(ULONG id) const;

    // Computed values of a folder (counts read from the file) and of a stored message.
    std::optional<Cell> Folder(Store &store, const Store::ObjectRow &row, ULONG id) const;
    std::optional<Cell> Message(const Store::ObjectRow &row, ULONG id) const;

    // The ids each kind computes (GetPropList, GetProps without a list).
    static const std::vector<ULONG> &FolderIds();
    static const std::vector<ULONG> &MessageIds();
    static const std::vector<ULONG> &CommonIds();
};

}  // namespace KvxPst
