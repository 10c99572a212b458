// The rows of a CreateTable table (ITableData behaviour) and the listeners (views) that follow them.
#pragma once

#include "Allocators.h"
#include "RowProvider.h"

#include <mutex>
#include <unordered_map>

namespace KvxMapi {

class TableData final : public RowProvider {
public:
    TableData(ULONG tableType, ULONG indexTag, std::vector<ULONG> columns);

    ULONG TableType() const { return m_type; }
    SCODE ModifyRow(const SRow *row);
    SCODE ModifyRows(ULONG flags, const SRowSet *rows);
    SCODE DeleteRow(const SPropValue *index);
    SCODE DeleteRows(ULONG flags, const SRowSet *rows, ULONG *deleted);
    SCODE QueryRow(const SPropValue *index, const Allocators &alloc, LPSRow *row, ULONG *position) const;
    SCODE EnumRow(ULONG position, const Allocators &alloc, LPSRow *row) const;
    SCODE InsertRow(ULONG position, const SRow *row);
    SCODE Notify(ULONG flags, ULONG count, const SPropValue *values);
    size_t RowCount() const;

    // RowProvider
    ULONG IndexTag() const override { return m_indexTag; }
    std::vector<ULONG> AllColumns() const override;
    std::unique_ptr<RowCursor> Open(const SRestriction *res, const SSortOrderSet *sort,
                                    const std::vector<ULONG> &columns, ULONG &applied) override;
    void Subscribe(RowListener *listener) override;
    void Unsubscribe(RowListener *listener) override;

    // A copy of a row's values as one MAPI buffer.
    static SCODE CopyRow(const StoredRow &row, const Allocators &alloc, LPSRow *out);

private:
    enum class Change { Added, Modified, Deleted, Table };
    struct Event {
        Change change;
        std::string key;
        RowPtr row;
    };

    RowPtr MakeRow(const SRow *row) const;
    // Adds or replaces under the lock; returns the event to send.
    Event Put(const RowPtr &row, std::optional<size_t> position);
    void NoteColumns(const StoredRow &row);
    void Send(const std::vector<Event> &events);

    const ULONG m_type;
    const ULONG m_indexTag;
    mutable std::recursive_mutex m_lock;
    std::vector<ULONG> m_columns;
    std::vector<RowPtr> m_rows;
    std::unordered_map<std::string, RowPtr> m_byKey;

    std::recursive_mutex m_dispatchLock;
    std::vector<RowListener *> m_listeners;
};

}  // namespace KvxMapi
