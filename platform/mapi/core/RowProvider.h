// What a table view reads its rows from: the in-memory table data of CreateTable, or an adapter
// over a backend's IKvxRowSource. Both report changes to their listeners.
#pragma once

#include "StoredRow.h"

#include <optional>
#include <vector>

namespace KvxMapi {

class RowCursor {
public:
    virtual ~RowCursor() = default;
    // Appends up to max rows; false at the end.
    virtual bool Next(size_t max, std::vector<RowPtr> &out) = 0;
    virtual std::optional<size_t> Count() = 0;
};

class RowListener {
public:
    virtual ~RowListener() = default;
    virtual void OnRowAdded(const RowPtr &row) = 0;
    // oldKey: the index key of the row that was replaced by row.
    virtual void OnRowModified(const std::string &oldKey, const RowPtr &row) = 0;
    virtual void OnRowDeleted(const std::string &key) = 0;
    // Many rows changed at once (TABLE_CHANGED) or the source reloaded (TABLE_RELOAD).
    virtual void OnTableChanged(ULONG tableEvent) = 0;
};

class RowProvider {
public:
    virtual ~RowProvider() = default;
    virtual ULONG IndexTag() const = 0;
    virtual std::vector<ULONG> AllColumns() const = 0;
    // applied receives KVX_APPLIED_* for the parts the provider evaluated itself.
    virtual std::unique_ptr<RowCursor> Open(const SRestriction *res, const SSortOrderSet *sort,
                                            const std::vector<ULONG> &columns, ULONG &applied) = 0;
    virtual void Subscribe(RowListener *listener) = 0;
    virtual void Unsubscribe(RowListener *listener) = 0;
    // The restriction restated in terms the evaluator judges (a MAPI buffer), or null in mapped
    // when it needs no restating.
    virtual SCODE MapRestriction(const SRestriction &, LPSRestriction *mapped)
    {
        *mapped = nullptr;
        return S_OK;
    }
};

}  // namespace KvxMapi
