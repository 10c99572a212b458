// What one operation changed in a store, gathered while it runs and announced once it has committed:
// the objects created, deleted, modified, moved and copied, the folders whose counts changed, the
// search folders that gained, kept or lost a message, and the searches that finished. The open
// objects turn it into MAPI notifications and into the row changes of their live tables.
#pragma once

#include "EntryId.h"
#include "Store.h"

#include <windows.h>
#include <mapidefs.h>

#include <cstdint>
#include <set>
#include <vector>

namespace KvxPst {

class ChangeSet {
public:
    struct Object {
        ULONG event = 0;  // fnevObjectCreated ... fnevObjectCopied, fnevSearchComplete
        int64_t oid = 0;
        ULONG kind = 0;  // kNodeFolder, kNodeMessage, kNodeAssociated or kNodeStore
        int64_t parent = 0;
        // Moved and copied: where the object came from (a copy may come from another store).
        int64_t oldOid = 0;
        ULONG oldKind = 0;
        int64_t oldParent = 0;
        MAPIUID oldStore{};
    };
    // A message as a search folder sees it: joined (created), still there (modified) or left.
    struct Membership {
        int64_t search = 0;
        int64_t oid = 0;
        ULONG event = 0;
    };

    explicit ChangeSet(KvxPst::Store &store) : m_store(&store) {}

    KvxPst::Store &Store() const { return *m_store; }
    const MAPIUID &Key() const { return m_store->Key(); }

    void Created(int64_t oid, ULONG kind, int64_t parent) { Add(fnevObjectCreated, oid, kind, parent); }
    void Modified(int64_t oid, ULONG kind, int64_t parent) { Add(fnevObjectModified, oid, kind, parent); }
    void Deleted(int64_t oid, ULONG kind, int64_t parent) { Add(fnevObjectDeleted, oid, kind, parent); }
    void Moved(int64_t oid, ULONG kind, int64_t parent, int64_t oldParent);
    // A copy (fnevObjectCopied), or an object moved in from another store (fnevObjectMoved).
    void Arrived(ULONG event, int64_t oid, ULONG kind, int64_t parent, const MAPIUID &fromStore, int64_t fromOid,
                 ULONG fromKind, int64_t fromParent);
    void SearchComplete(int64_t folder, int64_t parent) { Add(fnevSearchComplete, folder, kNodeFolder, parent); }
    // A folder whose counts (contents, unread, sub-folders) changed.
    void Touched(int64_t folder) { m_touched.insert(folder); }
    void Member(int64_t search, int64_t oid, ULONG event) { m_members.push_back({search, oid, event}); }
    // A folder whose contents changed too much to tell row by row.
    void Reload(int64_t folder) { m_reload.insert(folder); }

    const std::vector<Object> &Objects() const { return m_objects; }
    const std::set<int64_t> &Touched() const { return m_touched; }
    const std::vector<Membership> &Members() const { return m_members; }
    const std::set<int64_t> &Reloaded() const { return m_reload; }
    bool Empty() const { return m_objects.empty() && m_touched.empty() && m_members.empty() && m_reload.empty(); }

private:
    void Add(ULONG event, int64_t oid, ULONG kind, int64_t parent);

    KvxPst::Store *m_store;
    std::vector<Object> m_objects;
    std::set<int64_t> m_touched;
    std::vector<Membership> m_members;
    std::set<int64_t> m_reload;
};

}  // namespace KvxPst
