/*
 * Produces the row ids and row contents of a folder's hierarchy, contents, associated or search
 * table. Prepare decides which part of a restriction or sort the database can do and reports it in
 * flags; Run then returns the ordered ids, and Rows turns a batch of them into a MAPI row set.
 * Whatever is not flagged as applied is left to the view. Member tests a single object against the
 * table, for use after a change. Members and Member also maintain m_depths, from which Rows
 * answers PR_DEPTH, so a hierarchy's ids should be fetched before its rows.
 */
#include "TableQuery.h"

#include "EntryId.h"
#include "PropCodec.h"
#include "SearchFolders.h"
#include "StoreError.h"

#include "KvxMapiTables.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace KvxPst {

namespace {

// Largest distance between neighbouring object ids that Rows still reads as one range.
constexpr int64_t kRunGap = 8;

bool IsText(ULONG type) { return type == PT_UNICODE || type == PT_STRING8; }

}  // namespace

// Depth only has a meaning among folders, so deep is dropped for the other kinds and m_deep alone
// can be tested later.
TableQuery::TableQuery(Store &store, const StoreIdentity &identity, int64_t folder, Kind kind, bool deep)
    : m_store(store), m_identity(identity), m_folder(folder), m_kind(kind), m_deep(deep && kind == Kind::Hierarchy),
      m_search(kind == Kind::Search)
{
}

ULONG TableQuery::NodeKind() const
{
    switch (m_kind) {
    case Kind::Contents:
    case Kind::Search: return kNodeMessage;
    case Kind::Associated: return kNodeAssociated;
    default: return kNodeFolder;
    }
}

bool TableQuery::Computed(ULONG id) const
{
    // The answer depends on the table: PR_SUBFOLDERS is computed in a hierarchy but is an ordinary
    // stored property in a contents table. PR_INSTANCE_KEY and PR_DEPTH are tested apart because
    // the lists don't contain them.
    const auto &ids = m_kind == Kind::Hierarchy ? StoreIdentity::FolderIds() : StoreIdentity::MessageIds();
    return id == PROP_ID(PR_INSTANCE_KEY) || id == PROP_ID(PR_DEPTH) ||
           std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Flattens a restriction into terms that must all hold, each answered by one lookup in props. It
// is all or nothing: one unsupported part makes the result false, though terms found before it
// stay in the vector, so the caller has to clear them.
bool TableQuery::Pushable(const SRestriction &res, std::vector<Term> &terms) const
{
    switch (res.rt) {
    case RES_AND:
        for (ULONG i = 0; i < res.res.resAnd.cRes; ++i) {
            if (!Pushable(res.res.resAnd.lpRes[i], terms)) {
                return false;
            }
        }
        // An AND without parts yields no terms, and Run would return no rows for an empty list, so
        // it is refused here.
        return res.res.resAnd.cRes > 0;
    case RES_EXIST: {
        const ULONG tag = res.res.resExist.ulPropTag;
        const ULONG type = PROP_TYPE(tag);
        // Computed properties are not looked up in props, and without a definite type there is
        // nothing to match the type column against.
        if (Computed(PROP_ID(tag)) || type == PT_UNSPECIFIED || PropCodec::StoredType(type) == PT_NULL) {
            return false;
        }
        terms.push_back({PROP_ID(tag), PropCodec::StoredType(type), true, {}});
        return true;
    }
    case RES_PROPERTY: {
        const SPropertyRestriction &r = res.res.resProperty;
        const ULONG type = PROP_TYPE(r.ulPropTag);
        if (r.relop != RELOP_EQ || !r.lpProp || Computed(PROP_ID(r.ulPropTag)) || (type & MV_FLAG)) {
            return false;
        }
        const ULONG stored = PropCodec::StoredType(type);
        const ULONG operand = PROP_TYPE(r.lpProp->ulPropTag);
        // The operand must have the property's own type, except that the two text types may be
        // mixed: a PT_STRING8 operand can be tested against a PT_UNICODE property.
        if (stored == PT_NULL || !(operand == type || (IsText(operand) && IsText(type)))) {
            return false;
        }
        Cell value;
        // Values that can't be encoded or exceed kIndexedBytes are left to the view's own
        // filtering.
        if (FAILED(PropCodec::Encode(*r.lpProp, value)) || value.Size() > PropCodec::kIndexedBytes) {
            return false;
        }
        terms.push_back({PROP_ID(r.ulPropTag), stored, false, std::move(value)});
        return true;
    }
    default: return false;
    }
}

std::vector<int64_t> TableQuery::Members()
{
    if (m_search) {
        return SearchFolders(m_store).Results(m_folder);
    }
    std::vector<int64_t> out;
    if (m_kind == Kind::Hierarchy) {
        // Depths are rebuilt with each full listing, so folders deleted or moved since the last
        // one don't keep old entries.
        m_depths.clear();
        Walk(m_folder, 1, m_depths);
        for (const auto &[oid, depth] : m_depths) {
            out.push_back(oid);
        }
        return out;
    }
    for (const auto &row : m_store.Children(m_folder, NodeKind())) {
        out.push_back(row.oid);
    }
    return out;
}

void TableQuery::Walk(int64_t folder, LONG depth, std::vector<std::pair<int64_t, LONG>> &out)
{
    for (const auto &row : m_store.Children(folder, kNodeFolder)) {
        // Parents go in before their descendants. For a folder holding A (with child A1) and B, in
        // that order, a deep table gets A at 1, A1 at 2, B at 1; a shallow one gets only A and B.
        out.emplace_back(row.oid, depth);
        if (m_deep) {
            Walk(row.oid, depth + 1, out);
        }
    }
}

std::vector<int64_t> TableQuery::Matching(const Term &term)
{
    std::vector<int64_t> out;
    // Both queries check the object's kind and parent through the join, and the last condition
    // keeps out a folder recorded as its own parent. The equality query also skips rows with a
    // non-zero big, since their whole value is read separately, through LoadWhole.
    if (term.exists) {
        SqlScope s(m_store.Db().Prepare(
            "SELECT p.oid FROM props p JOIN objects o ON o.oid = p.oid WHERE p.parent = ?1 AND p.id = ?2 "
            "AND p.type = ?3 AND o.kind = ?4 AND o.parent = ?1 AND o.oid <> ?1"));
        s->Bind(1, m_folder).Bind(2, static_cast<int64_t>(term.id)).Bind(3, static_cast<int64_t>(term.type));
        s->Bind(4, static_cast<int64_t>(NodeKind()));
        while (s->Step()) {
            out.push_back(s->Int(0));
        }
    } else {
        SqlScope s(m_store.Db().Prepare(
            "SELECT p.oid FROM props p JOIN objects o ON o.oid = p.oid WHERE p.parent = ?1 AND p.id = ?2 "
            "AND p.type = ?3 AND p.value = ?5 AND p.big = 0 AND o.kind = ?4 AND o.parent = ?1 AND o.oid <> ?1"));
        s->Bind(1, m_folder).Bind(2, static_cast<int64_t>(term.id)).Bind(3, static_cast<int64_t>(term.type));
        s->Bind(4, static_cast<int64_t>(NodeKind()));
        PropCodec::Bind(*s, 5, term.value);
        while (s->Step()) {
            out.push_back(s->Int(0));
        }
    }
    // Run intersects these lists with std::set_intersection, which needs ascending input.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int64_t> TableQuery::Sorted(const SSortOrder &key)
{
    const ULONG id = PROP_ID(key.ulPropTag);
    const int64_t type = PropCodec::StoredType(PROP_TYPE(key.ulPropTag));
    const bool descending = key.ulOrder == TABLE_SORT_DESCEND;
    std::vector<int64_t> missing;
    {
        // Objects without the sort property would drop out of the join below, so they are
        // collected first. A value stored under another type counts as missing too.
        SqlScope s(m_store.Db().Prepare(
            "SELECT o.oid FROM objects o WHERE o.parent = ?1 AND o.kind = ?2 AND o.oid <> ?1 AND NOT EXISTS "
            "(SELECT 1 FROM props p WHERE p.oid = o.oid AND p.id = ?3 AND p.type = ?4) ORDER BY o.oid"));
        s->Bind(1, m_folder).Bind(2, static_cast<int64_t>(NodeKind())).Bind(3, static_cast<int64_t>(id)).Bind(4, type);
        while (s->Step()) {
            missing.push_back(s->Int(0));
        }
    }
    std::vector<int64_t> present;
    {
        // Equal values keep the order of the objects, ascending or descending alike.
        SqlScope s(m_store.Db().Prepare(
            descending ? "SELECT p.oid FROM props p JOIN objects o ON o.oid = p.oid WHERE p.parent = ?1 AND p.id = ?3 "
                         "AND p.type = ?4 AND o.kind = ?2 AND o.parent = ?1 AND o.oid <> ?1 "
                         "ORDER BY p.value DESC, p.oid ASC"
                       : "SELECT p.oid FROM props p JOIN objects o ON o.oid = p.oid WHERE p.parent = ?1 AND p.id = ?3 "
                         "AND p.type = ?4 AND o.kind = ?2 AND o.parent = ?1 AND o.oid <> ?1 "
                         "ORDER BY p.value ASC, p.oid ASC"));
        s->Bind(1, m_folder).Bind(2, static_cast<int64_t>(NodeKind())).Bind(3, static_cast<int64_t>(id)).Bind(4, type);
        while (s->Step()) {
            present.push_back(s->Int(0));
        }
    }
    // A missing value orders before every present one.
    if (descending) {
        // Example: object 4 has "B", 5 has no value and 6 has "A". Descending gives 4, 6, 5;
        // ascending gives 5, 6, 4.
        present.insert(present.end(), missing.begin(), missing.end());
        return present;
    }
    missing.insert(missing.end(), present.begin(), present.end());
    return missing;
}

// Chooses the plan without running it. The applied flags are a promise to the view: a flag set for
// work not done would leave rows unfiltered or unsorted, while a missing flag only makes the view
// do that work itself. When no sort is asked for, the sort counts as applied.
TableQuery::Plan TableQuery::Prepare(const SRestriction *res, const SSortOrderSet *sort, ULONG &applied) const
{
    Plan plan;
    applied = 0;
    const bool sorted = sort && sort->cSorts > 0;
    if (m_search) {
        // Search results come back as SearchFolders lists them; any restriction or requested sort
        // is left to the view.
        applied = sorted ? 0 : KVX_APPLIED_SORT;
        return plan;
    }
    if (m_kind != Kind::Hierarchy && res && Pushable(*res, plan.terms)) {
        // Index lookups only; the few matching rows are sorted by the view when a sort is asked.
        plan.filter = true;
        applied = KVX_APPLIED_RESTRICTION | (sorted ? 0 : KVX_APPLIED_SORT);
        return plan;
    }
    // Pushable may have added terms before it met an unsupported part, as with an AND whose first
    // half is an equality and whose second is a content match.
    plan.terms.clear();
    if (!sorted) {
        applied = KVX_APPLIED_SORT;  // the table's own order
        return plan;
    }
    // Only a single sort key without categories is done in SQL. A restriction that couldn't be
    // pushed doesn't prevent this: the sort is flagged and the filter is not.
    if (m_kind != Kind::Hierarchy && sort->cSorts == 1 && sort->cCategories == 0) {
        const SSortOrder &k = sort->aSort[0];
        const ULONG type = PROP_TYPE(k.ulPropTag);
        if (!Computed(PROP_ID(k.ulPropTag)) && !(type & MV_FLAG) && PropCodec::StoredType(type) != PT_NULL &&
            (k.ulOrder == TABLE_SORT_ASCEND || k.ulOrder == TABLE_SORT_DESCEND)) {
            applied = KVX_APPLIED_SORT;
            plan.sorted = true;
            plan.sort = k;
        }
    }
    return plan;
}

std::vector<int64_t> TableQuery::Run(const Plan &plan)
{
    // Held across all the lookups, so that another thread using the lock can't change the store
    // between two terms.
    std::lock_guard guard(m_store.Lock());
    if (plan.filter) {
        std::vector<int64_t> keep;
        bool first = true;
        for (const Term &t : plan.terms) {
            std::vector<int64_t> match = Matching(t);
            // The first list is taken as it is, since intersecting with the initially empty one
            // would always give nothing. After that, {2, 5, 9} and {5, 9, 11} leave {5, 9}.
            if (first) {
                keep = std::move(match);
                first = false;
            } else {
                std::vector<int64_t> both;
                std::set_intersection(keep.begin(), keep.end(), match.begin(), match.end(), std::back_inserter(both));
                keep.swap(both);
            }
        }
        return keep;
    }
    return plan.sorted ? Sorted(plan.sort) : Members();
}

std::vector<ULONG> TableQuery::AllColumns(bool unicode)
{
    std::lock_guard guard(m_store.Lock());
    std::vector<ULONG> out;
    static const ULONG folderTags[] = {PR_ENTRYID, PR_RECORD_KEY, PR_INSTANCE_KEY, PR_PARENT_ENTRYID, PR_OBJECT_TYPE,
                                       PR_CONTENT_COUNT, PR_ASSOC_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_SUBFOLDERS,
                                       PR_DEPTH, PR_ACCESS, PR_ACCESS_LEVEL};
    static const ULONG messageTags[] = {PR_ENTRYID,      PR_RECORD_KEY, PR_INSTANCE_KEY, PR_PARENT_ENTRYID,
                                        PR_OBJECT_TYPE, PR_ACCESS,     PR_ACCESS_LEVEL};
    if (m_kind == Kind::Hierarchy) {
        out.assign(std::begin(folderTags), std::end(folderTags));
    } else {
        out.assign(std::begin(messageTags), std::end(messageTags));
    }
    out.insert(out.end(), {PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_MAPPING_SIGNATURE, PR_STORE_SUPPORT_MASK,
                           PR_MDB_PROVIDER});
    if (m_search) {
        // Results of a search have other parents, so their properties are reached through
        // search_results and not by the parent column used below.
        SqlScope s(m_store.Db().Prepare("SELECT DISTINCT p.id, p.type FROM search_results r JOIN props p ON p.oid = r.oid "
                                        "WHERE r.folder = ?1 ORDER BY p.id, p.type"));
        s->Bind(1, m_folder);
        while (s->Step()) {
            ULONG t = static_cast<ULONG>(s->Int(1));
            // Text is reported in the caller's character width; the multi-value flag is taken off
            // for the test and put back afterwards.
            if ((t & ~MV_FLAG) == PT_UNICODE && !unicode) {
                t = (t & MV_FLAG) | PT_STRING8;
            }
            const ULONG tag = PROP_TAG(t, static_cast<ULONG>(s->Int(0)));
            if (!Computed(static_cast<ULONG>(s->Int(0))) && std::find(out.begin(), out.end(), tag) == out.end()) {
                out.push_back(tag);
            }
        }
        return out;
    }
    // Each distinct stored (id, type) once, one index seek apiece.
    int64_t id = -1, type = -1;
    // Each pass asks for the smallest pair above the last one, starting from (-1, -1). With (10,
    // 3), (10, 31) and (12, 3) stored, three passes find one pair each and a fourth finds none and
    // ends the loop. The number of queries thus follows the distinct pairs, not the number of
    // objects.
    for (;;) {
        SqlScope s(m_store.Db().Prepare("SELECT id, type FROM props WHERE parent = ?1 AND (id > ?2 OR (id = ?2 AND type > ?3)) "
                                        "ORDER BY id, type LIMIT 1"));
        s->Bind(1, m_folder).Bind(2, id).Bind(3, type);
        if (!s->Step()) {
            break;
        }
        id = s->Int(0);
        type = s->Int(1);
        ULONG t = static_cast<ULONG>(type);
        if ((t & ~MV_FLAG) == PT_UNICODE && !unicode) {
            t = (t & MV_FLAG) | PT_STRING8;
        }
        const ULONG tag = PROP_TAG(t, static_cast<ULONG>(id));
        if (!Computed(static_cast<ULONG>(id)) && std::find(out.begin(), out.end(), tag) == out.end()) {
            out.push_back(tag);
        }
    }
    return out;
}

// Gives the object's depth if it belongs to the table now, and nullopt if it is gone, of another
// kind, the table's own folder or outside it. Tables without a hierarchy give 1.
std::optional<LONG> TableQuery::Member(int64_t oid)
{
    std::lock_guard guard(m_store.Lock());
    auto row = m_store.Object(oid);
    if (!row || row->kind != NodeKind() || row->oid == m_folder) {
        return std::nullopt;
    }
    if (m_search) {
        return SearchFolders(m_store).Contains(m_folder, oid) ? std::optional<LONG>(1) : std::nullopt;
    }
    LONG depth = 0;
    if (row->parent == m_folder) {
        depth = 1;
    } else if (m_deep) {
        const auto above = m_store.Ancestry(row->parent);
        const auto at = std::find(above.begin(), above.end(), m_folder);
        if (at == above.end()) {
            return std::nullopt;
        }
        // Direct children were handled above as depth 1, so finding the table's folder at index 0
        // of the list means depth 2, index 1 means 3, and so on.
        depth = static_cast<LONG>(at - above.begin()) + 2;
    } else {
        return std::nullopt;
    }
    if (m_kind == Kind::Hierarchy) {
        // Recording the depth here lets Rows report the right PR_DEPTH for a folder that was added
        // or moved after the last full listing.
        auto known = std::find_if(m_depths.begin(), m_depths.end(), [oid](const auto &d) { return d.first == oid; });
        if (known != m_depths.end()) {
            known->second = depth;
        } else {
            m_depths.emplace_back(oid, depth);
        }
    }
    return depth;
}

// Returns rows in the order of ids, leaving out objects that no longer exist, so cRows can be
// smaller than the number asked for. The caller owns the set and its property arrays. Running out
// of memory throws; a failure in a single column only marks that column.
LPSRowSet TableQuery::Rows(std::span<const int64_t> ids, const std::vector<ULONG> &columns, bool unicode,
                           const KvxMapi::Allocators &alloc)
{
    std::lock_guard guard(m_store.Lock());
    std::vector<ULONG> wanted;
    for (ULONG tag : columns) {
        wanted.push_back(PROP_ID(tag));
    }
    // Sorted for the binary search below, which skips unrequested properties before their values
    // are read.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    struct Slot {
        Store::ObjectRow row;
        bool present = false;
        std::vector<std::pair<ULONG, Cell>> cells;
    };
    std::vector<Slot> slots(ids.size());
    std::unordered_map<int64_t, size_t> slotOf;
    slotOf.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // A repeated id keeps its first slot; the later one is never filled and yields no row.
        slotOf.emplace(ids[i], i);
    }
    std::vector<int64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    // Objects close together are read with one range of the property table each.
    for (size_t i = 0; i < sorted.size();) {
        // With ids 3, 5, 12 and 30 the gaps are 2, 7 and 18, so two queries run: 3 to 12 and 30 to
        // 30.
        size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] - sorted[j] <= kRunGap) {
            ++j;
        }
        const int64_t lo = sorted[i], hi = sorted[j];
        // Each object with its properties, in one pass over both tables.
        SqlScope s(m_store.Db().Prepare(
            "SELECT o.oid, o.kind, o.parent, o.num, o.version, p.id, p.type, p.big, p.value FROM objects o "
            "LEFT JOIN props p ON p.oid = o.oid WHERE o.oid BETWEEN ?1 AND ?2"));
        s->Bind(1, lo).Bind(2, hi);
        while (s->Step()) {
            auto it = slotOf.find(s->Int(0));
            // The range also returns objects that lie between the requested ids.
            if (it == slotOf.end()) {
                continue;
            }
            Slot &slot = slots[it->second];
            // The join repeats the object's columns for each of its properties, so they are taken
            // from the first row only.
            if (!slot.present) {
                slot.row = {it->first, static_cast<ULONG>(s->Int(1)), s->Int(2), static_cast<ULONG>(s->Int(3)), s->Int(4)};
                slot.present = true;
            }
            if (s->IsNull(5)) {
                continue;  // an object without properties
            }
            const ULONG id = static_cast<ULONG>(s->Int(5));
            if (!std::binary_search(wanted.begin(), wanted.end(), id)) {
                continue;
            }
            Cell c = PropCodec::Read(*s, 8, static_cast<ULONG>(s->Int(6)));
            // A non-zero big is the size of a value whose bytes are not all in this row. The cell
            // keeps just that size, and the value is loaded further down only if its column is
            // built and it is small enough.
            if (const int64_t big = s->Int(7)) {
                c.bytes.reset();
                c.lazySize = static_cast<uint32_t>(big);
            }
            slot.cells.emplace_back(id, std::move(c));
        }
        i = j + 1;
    }
    std::unordered_map<int64_t, LONG> depth(m_depths.begin(), m_depths.end());

    LPSRowSet set = nullptr;
    if (FAILED(alloc.Allocate(CbNewSRowSet(ids.size() ? ids.size() : 1), set))) {
        throw StoreError(MAPI_E_NOT_ENOUGH_MEMORY);
    }
    // cRows counts only finished rows, and grows once a row's array is attached. FreeProws on the
    // error path therefore never sees an unset entry.
    set->cRows = 0;
    for (size_t r = 0; r < ids.size(); ++r) {
        Slot &slot = slots[r];
        if (!slot.present) {
            continue;  // deleted meanwhile
        }
        const int64_t oid = ids[r];
        LPSPropValue props = nullptr;
        if (FAILED(alloc.Allocate(static_cast<ULONG>(sizeof(SPropValue) * (columns.empty() ? 1 : columns.size())), props))) {
            FreeProws(set);
            throw StoreError(MAPI_E_NOT_ENOUGH_MEMORY);
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            const ULONG tag = columns[c];
            const ULONG id = PROP_ID(tag);
            std::optional<Cell> computed;
            // StoreIdentity doesn't answer PR_DEPTH, so it is filled in here; a folder with no
            // recorded depth is reported as a direct child.
            if (id == PROP_ID(PR_DEPTH) && m_kind == Kind::Hierarchy) {
                computed = PropCodec::Long(depth.count(oid) ? depth[oid] : 1);
            } else if (Computed(id)) {
                computed = m_kind == Kind::Hierarchy ? m_identity.Folder(m_store, slot.row, id)
                                                     : m_identity.Message(slot.row, id);
            }
            const Cell *cell = nullptr;
            Cell loaded;
            if (computed) {
                cell = &*computed;
            } else {
                for (const auto &[cid, stored] : slot.cells) {
                    // Matched by id alone; Decode gets the requested type and settles any
                    // difference from the stored one.
                    if (cid == id) {
                        cell = &stored;
                        break;
                    }
                }
                // Loads the whole value only up to kMaxInlineBytes; a larger one reaches Decode
                // still marked as lazy.
                if (cell && cell->Lazy() && cell->lazySize <= PropCodec::kMaxInlineBytes) {
                    loaded = PropCodec::FromWhole(cell->type, m_store.LoadWhole(oid, id));
                    cell = &loaded;
                }
            }
            SCODE sc = cell ? PropCodec::Decode(*cell, id, PROP_TYPE(tag), unicode, alloc, props, props[c])
                            : MAPI_E_NOT_FOUND;
            // The usual MAPI form for a column without a value: the tag's type becomes PT_ERROR
            // and the value holds the code. Clearing the entry first removes anything a failed
            // Decode left in it.
            if (FAILED(sc)) {
                props[c] = SPropValue{};
                props[c].ulPropTag = PROP_TAG(PT_ERROR, id);
                props[c].Value.err = sc;
            }
        }
        set->aRow[set->cRows].ulAdrEntryPad = 0;
        set->aRow[set->cRows].cValues = static_cast<ULONG>(columns.size());
        set->aRow[set->cRows].lpProps = props;
        ++set->cRows;
    }
    return set;
}

}  // namespace KvxPst
