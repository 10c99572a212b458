// A stored message as the restriction evaluator sees it, for search folders: the values it was
// given (all of the message's, or only those a restriction reads), the identity values the store
// computes, and its recipients and attachments as sub-rows, read when a restriction asks for them.
#pragma once

#include "Store.h"

#include "KvxMapiTables.h"

#include <map>
#include <memory>
#include <vector>

namespace KvxPst {

class SearchRow final : public IKvxRowAccess {
public:
    // row: the message (kind 0 for a sub-row, which has no identity values).
    SearchRow(Store &store, const Store::ObjectRow &row, Store::PropList cells);
    ~SearchRow();
    SearchRow(const SearchRow &) = delete;
    SearchRow &operator=(const SearchRow &) = delete;

    LPSPropValue STDMETHODCALLTYPE FindProp(ULONG ulPropTag) override;
    ULONG STDMETHODCALLTYPE SubRowCount(ULONG ulSubObject) override;
    IKvxRowAccess *STDMETHODCALLTYPE SubRow(ULONG ulSubObject, ULONG iRow) override;

    // Whether the message satisfies a valid restriction.
    bool Matches(const SRestriction &res);

private:
    std::vector<std::unique_ptr<SearchRow>> &Sub(ULONG subObject);
    std::optional<Cell> Computed(ULONG id) const;

    Store &m_store;
    Store::ObjectRow m_row;
    Store::PropList m_cells;
    void *m_arena = nullptr;  // a MAPI buffer the decoded values hang off
    std::map<ULONG, SPropValue *> m_decoded;
    bool m_recipientsLoaded = false, m_attachmentsLoaded = false;
    std::vector<std::unique_ptr<SearchRow>> m_recipients, m_attachments;
};

}  // namespace KvxPst
