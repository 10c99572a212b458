// The rows of a folder's contents or hierarchy table, read from the file: which objects, in which
// order, and their columns. A restriction of one property equal to a value, or of a property that
// exists (alone or ANDed), and a sort on one property are answered from the property index, so a
// lookup in a large folder reads only the matching index entries.
#pragma once

#include "StoreIdentity.h"

#include "core/Allocators.h"

#include <optional>
#include <span>
#include <vector>

namespace KvxPst {

class TableQuery {
public:
    // Search: a search folder's contents, the messages it lists.
    enum class Kind { Contents, Associated, Hierarchy, Search };

    TableQuery(Store &store, const StoreIdentity &identity, int64_t folder, Kind kind, bool deep);

    struct Term {
        ULONG id;
        ULONG type;  // stored type
        bool exists;
        Cell value;
    };
    // What a cursor will read: index lookups ANDed, or one sorted index range, or the whole folder.
    // It owns copies of what it needs of the restriction and the sort.
    struct Plan {
        std::vector<Term> terms;
        bool filter = false;
        bool sorted = false;
        SSortOrder sort{};
    };

    // The plan for a restriction and sort; applied receives KVX_APPLIED_RESTRICTION /
    // KVX_APPLIED_SORT for what its rows will already reflect. Reads nothing.
    Plan Prepare(const SRestriction *res, const SSortOrderSet *sort, ULONG &applied) const;
    // The objects of the table, in order.
    std::vector<int64_t> Run(const Plan &plan);
    std::vector<int64_t> Ids(const SRestriction *res, const SSortOrderSet *sort, ULONG &applied)
    {
        return Run(Prepare(res, sort, applied));
    }
    // One row per object still there, with the columns (values converted to the requested types,
    // 8-bit or Unicode for PT_UNSPECIFIED as unicode says). Each row is a MAPI buffer.
    LPSRowSet Rows(std::span<const int64_t> ids, const std::vector<ULONG> &columns, bool unicode,
                   const KvxMapi::Allocators &alloc);
    // Every column the table's rows have.
    std::vector<ULONG> AllColumns(bool unicode);
    // Whether an object is a row of the table now, and at which depth (a hierarchy row's PR_DEPTH
    // follows from it).
    std::optional<LONG> Member(int64_t oid);
    // The node kind of the table's rows.
    ULONG NodeKind() const;

private:
    bool Pushable(const SRestriction &res, std::vector<Term> &terms) const;
    bool Computed(ULONG id) const;
    std::vector<int64_t> Members();
    std::vector<int64_t> Matching(const Term &term);
    std::vector<int64_t> Sorted(const SSortOrder &key);
    void Walk(int64_t folder, LONG depth, std::vector<std::pair<int64_t, LONG>> &out);

    Store &m_store;
    const StoreIdentity &m_identity;
    int64_t m_folder;
    Kind m_kind;
    bool m_deep;
    bool m_search;  // the matches live in many folders: the view filters and sorts them
    std::vector<std::pair<int64_t, LONG>> m_depths;  // hierarchy rows with their depth
};

}  // namespace KvxPst
