/*
 * Answers property requests from an object's row, live counts and the store's own fields, without
 * looking the property up as a stored value. Folder and Message each switch on the property id,
 * not on the full tag, and pass what they don't handle to Common; an empty result means that the
 * id is not computed here and the caller has to look elsewhere. The id lists at the end tell
 * callers such as TableQuery which ids are computed, so a new case in a switch has to be matched
 * against them.
 */
#include "StoreIdentity.h"

#include "EntryId.h"
#include "PropCodec.h"
#include "SearchFolders.h"

#include <mapitags.h>

namespace KvxPst {

namespace {

// Each folder reports this same set, whatever its row says; the three create rights are what it
// has beyond kMessageAccess.
constexpr ULONG kFolderAccess = MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE |
                                MAPI_ACCESS_CREATE_HIERARCHY | MAPI_ACCESS_CREATE_CONTENTS |
                                MAPI_ACCESS_CREATE_ASSOCIATED;
constexpr ULONG kMessageAccess = MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE;

}  // namespace

Cell StoreIdentity::ObjectEntryId(int64_t oid, ULONG kind) const
{
    // The id is built from the store key and a node id that mixes in the kind, so the kind passed
    // must be the object's own for two callers to get the same id.
    const auto id = EntryId::Object(key, EntryId::NodeId(oid, kind));
    return PropCodec::Binary(id.data(), id.size());
}

std::optional<Cell> StoreIdentity::Common(ULONG id) const
{
    switch (id) {
    case PROP_ID(PR_STORE_ENTRYID): return PropCodec::Binary(storeEntryId.data(), storeEntryId.size());
    case PROP_ID(PR_STORE_RECORD_KEY):
    // Both are the same 16 bytes of key, so they change together.
    case PROP_ID(PR_MAPPING_SIGNATURE): return PropCodec::Binary(&key, sizeof(key));
    case PROP_ID(PR_STORE_SUPPORT_MASK): return PropCodec::Long(static_cast<LONG>(supportMask));
    case PROP_ID(PR_MDB_PROVIDER): return PropCodec::Binary(&provider, sizeof(provider));
    default: return std::nullopt;
    }
}

std::optional<Cell> StoreIdentity::Folder(Store &store, const Store::ObjectRow &row, ULONG id) const
{
    switch (id) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_RECORD_KEY): return ObjectEntryId(row.oid, kNodeFolder);
    case PROP_ID(PR_INSTANCE_KEY): {
        const ULONG nid = EntryId::NodeId(row.oid, kNodeFolder);
        return PropCodec::Binary(&nid, sizeof(nid));
    }
    case PROP_ID(PR_PARENT_ENTRYID): return ObjectEntryId(row.parent, kNodeFolder);
    case PROP_ID(PR_OBJECT_TYPE): return PropCodec::Long(MAPI_FOLDER);
    case PROP_ID(PR_CONTENT_COUNT):
        // A search folder's messages are not its children, so counting children would miss them;
        // SearchFolders counts its results instead. The unread count below makes the same split.
        if (store.FolderType(row.oid) == FOLDER_SEARCH) {
            return PropCodec::Long(static_cast<LONG>(SearchFolders(store).Count(row.oid)));
        }
        return PropCodec::Long(static_cast<LONG>(store.CountChildren(row.oid, kNodeMessage)));
    case PROP_ID(PR_ASSOC_CONTENT_COUNT):
        return PropCodec::Long(static_cast<LONG>(store.CountChildren(row.oid, kNodeAssociated)));
    case PROP_ID(PR_CONTENT_UNREAD):
        if (store.FolderType(row.oid) == FOLDER_SEARCH) {
            return PropCodec::Long(static_cast<LONG>(SearchFolders(store).CountUnread(row.oid)));
        }
        return PropCodec::Long(static_cast<LONG>(store.CountUnread(row.oid)));
    case PROP_ID(PR_SUBFOLDERS): return PropCodec::Boolean(store.CountChildren(row.oid, kNodeFolder) > 0);
    case PROP_ID(PR_ACCESS): return PropCodec::Long(static_cast<LONG>(kFolderAccess));
    case PROP_ID(PR_ACCESS_LEVEL): return PropCodec::Long(MAPI_MODIFY);
    default: return Common(id);
    }
}

std::optional<Cell> StoreIdentity::Message(const Store::ObjectRow &row, ULONG id) const
{
    switch (id) {
    case PROP_ID(PR_ENTRYID):
    // Plain and associated messages both come here, so the kind is taken from the row; a fixed
    // kind would give one of them the wrong id. The parent is a folder in either case.
    case PROP_ID(PR_RECORD_KEY): return ObjectEntryId(row.oid, row.kind);
    case PROP_ID(PR_INSTANCE_KEY): {
        const ULONG nid = EntryId::NodeId(row.oid, row.kind);
        return PropCodec::Binary(&nid, sizeof(nid));
    }
    case PROP_ID(PR_PARENT_ENTRYID): return ObjectEntryId(row.parent, kNodeFolder);
    case PROP_ID(PR_OBJECT_TYPE): return PropCodec::Long(MAPI_MESSAGE);
    case PROP_ID(PR_ACCESS): return PropCodec::Long(static_cast<LONG>(kMessageAccess));
    case PROP_ID(PR_ACCESS_LEVEL): return PropCodec::Long(MAPI_MODIFY);
    default: return Common(id);
    }
}

const std::vector<ULONG> &StoreIdentity::CommonIds()
{
    static const std::vector<ULONG> ids{PROP_ID(PR_STORE_ENTRYID), PROP_ID(PR_STORE_RECORD_KEY),
                                        PROP_ID(PR_MAPPING_SIGNATURE), PROP_ID(PR_STORE_SUPPORT_MASK),
                                        PROP_ID(PR_MDB_PROVIDER)};
    return ids;
}

const std::vector<ULONG> &StoreIdentity::FolderIds()
{
    // Built once, on the first call; fetching the common ids through their function makes sure
    // that list exists before it is copied. PR_INSTANCE_KEY is answered by Folder but not listed,
    // which is why TableQuery::Computed tests for it separately.
    static const std::vector<ULONG> ids = [] {
        std::vector<ULONG> v{PROP_ID(PR_ENTRYID), PROP_ID(PR_RECORD_KEY), PROP_ID(PR_PARENT_ENTRYID),
                             PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_CONTENT_COUNT), PROP_ID(PR_ASSOC_CONTENT_COUNT),
                             PROP_ID(PR_CONTENT_UNREAD), PROP_ID(PR_SUBFOLDERS), PROP_ID(PR_ACCESS),
                             PROP_ID(PR_ACCESS_LEVEL)};
        v.insert(v.end(), CommonIds().begin(), CommonIds().end());
        return v;
    }();
    return ids;
}

const std::vector<ULONG> &StoreIdentity::MessageIds()
{
    static const std::vector<ULONG> ids = [] {
        std::vector<ULONG> v{PROP_ID(PR_ENTRYID), PROP_ID(PR_RECORD_KEY), PROP_ID(PR_PARENT_ENTRYID),
                             PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_ACCESS), PROP_ID(PR_ACCESS_LEVEL)};
        v.insert(v.end(), CommonIds().begin(), CommonIds().end());
        return v;
    }();
    return ids;
}

}  // namespace KvxPst
