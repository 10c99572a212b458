#include "ChangeSet.h"

namespace KvxPst {

void ChangeSet::Add(ULONG event, int64_t oid, ULONG kind, int64_t parent)
{
    Object o;
    o.event = event;
    o.oid = oid;
    o.kind = kind;
    o.parent = parent;
    m_objects.push_back(o);
}

void ChangeSet::Moved(int64_t oid, ULONG kind, int64_t parent, int64_t oldParent)
{
    Object o;
    o.event = fnevObjectMoved;
    o.oid = o.oldOid = oid;
    o.kind = o.oldKind = kind;
    o.parent = parent;
    o.oldParent = oldParent;
    o.oldStore = m_store->Key();
    m_objects.push_back(o);
}

void ChangeSet::Arrived(ULONG event, int64_t oid, ULONG kind, int64_t parent, const MAPIUID &fromStore,
                        int64_t fromOid, ULONG fromKind, int64_t fromParent)
{
    Object o;
    o.event = event;
    o.oid = oid;
    o.kind = kind;
    o.parent = parent;
    o.oldOid = fromOid;
    o.oldKind = fromKind;
    o.oldParent = fromParent;
    o.oldStore = fromStore;
    m_objects.push_back(o);
}

}  // namespace KvxPst
