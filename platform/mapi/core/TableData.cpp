#include "TableData.h"

#include "PropOps.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <algorithm>

namespace KvxMapi {

namespace {

class SnapshotCursor final : public RowCursor {
public:
    explicit SnapshotCursor(std::vector<RowPtr> rows) : m_rows(std::move(rows)) {}
    bool Next(size_t max, std::vector<RowPtr> &out) override
    {
        if (m_next >= m_rows.size()) {
            return false;
        }
        const size_t end = std::min(m_rows.size(), m_next + max);
        out.insert(out.end(), m_rows.begin() + m_next, m_rows.begin() + end);
        m_next = end;
        return true;
    }
    std::optional<size_t> Count() override { return m_rows.size(); }

private:
    std::vector<RowPtr> m_rows;
    size_t m_next = 0;
};

}  // namespace

TableData::TableData(ULONG tableType, ULONG indexTag, std::vector<ULONG> columns)
    : m_type(tableType), m_indexTag(indexTag), m_columns(std::move(columns))
{
}

RowPtr TableData::MakeRow(const SRow *row) const
{
    if (!row || (row->cValues && !row->lpProps)) {
        throw SCODE(MAPI_E_INVALID_PARAMETER);
    }
    auto stored = std::make_shared<const StoredRow>(row->cValues, row->lpProps, m_indexTag);
    if (!stored->IndexValue()) {
        throw SCODE(MAPI_E_INVALID_PARAMETER);
    }
    return stored;
}

void TableData::NoteColumns(const StoredRow &row)
{
    for (ULONG i = 0; i < row.Count(); ++i) {
        const ULONG tag = row.Values()[i].ulPropTag;
        if (PROP_TYPE(tag) == PT_ERROR) {
            continue;
        }
        if (std::find(m_columns.begin(), m_columns.end(), tag) == m_columns.end()) {
            m_columns.push_back(tag);
        }
    }
}

TableData::Event TableData::Put(const RowPtr &row, std::optional<size_t> position)
{
    NoteColumns(*row);
    auto it = m_byKey.find(row->Key());
    if (it != m_byKey.end()) {
        auto pos = std::find(m_rows.begin(), m_rows.end(), it->second);
        *pos = row;
        it->second = row;
        return {Change::Modified, row->Key(), row};
    }
    const size_t at = position ? std::min(*position, m_rows.size()) : m_rows.size();
    m_rows.insert(m_rows.begin() + at, row);
    m_byKey.emplace(row->Key(), row);
    return {Change::Added, row->Key(), row};
}

SCODE TableData::ModifyRow(const SRow *row)
{
    try {
        RowPtr stored = MakeRow(row);
        Event e;
        {
            std::lock_guard guard(m_lock);
            e = Put(stored, std::nullopt);
        }
        Send({e});
        return S_OK;
    } catch (SCODE sc) {
        return sc;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

SCODE TableData::ModifyRows(ULONG flags, const SRowSet *rows)
{
    if (!rows) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    try {
        std::vector<RowPtr> made;
        made.reserve(rows->cRows);
        for (ULONG i = 0; i < rows->cRows; ++i) {
            made.push_back(MakeRow(&rows->aRow[i]));
        }
        std::vector<Event> events;
        {
            std::lock_guard guard(m_lock);
            for (const auto &r : made) {
                events.push_back(Put(r, std::nullopt));
            }
        }
        Send(events);
        return S_OK;
    } catch (SCODE sc) {
        return sc;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

SCODE TableData::InsertRow(ULONG position, const SRow *row)
{
    try {
        RowPtr stored = MakeRow(row);
        Event e;
        {
            std::lock_guard guard(m_lock);
            if (m_byKey.count(stored->Key())) {
                return MAPI_E_INVALID_PARAMETER;
            }
            if (position > m_rows.size()) {
                return MAPI_E_INVALID_PARAMETER;
            }
            e = Put(stored, position);
        }
        Send({e});
        return S_OK;
    } catch (SCODE sc) {
        return sc;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

SCODE TableData::DeleteRow(const SPropValue *index)
{
    if (!index) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const std::string key = StoredRow::KeyOf(*index);
    {
        std::lock_guard guard(m_lock);
        auto it = m_byKey.find(key);
        if (it == m_byKey.end()) {
            return MAPI_E_NOT_FOUND;
        }
        m_rows.erase(std::find(m_rows.begin(), m_rows.end(), it->second));
        m_byKey.erase(it);
    }
    Send({{Change::Deleted, key, nullptr}});
    return S_OK;
}

SCODE TableData::DeleteRows(ULONG flags, const SRowSet *rows, ULONG *deleted)
{
    if (flags & ~TAD_ALL_ROWS) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!(flags & TAD_ALL_ROWS) && !rows) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ULONG count = 0;
    std::vector<Event> events;
    {
        std::lock_guard guard(m_lock);
        if (flags & TAD_ALL_ROWS) {
            count = static_cast<ULONG>(m_rows.size());
            m_rows.clear();
            m_byKey.clear();
            events.push_back({Change::Table, {}, nullptr});
        } else {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SPropValue *index =
                    PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, m_indexTag);
                if (!index) {
                    continue;
                }
                const std::string key = StoredRow::KeyOf(*index);
                auto it = m_byKey.find(key);
                if (it == m_byKey.end()) {
                    continue;
                }
                m_rows.erase(std::find(m_rows.begin(), m_rows.end(), it->second));
                m_byKey.erase(it);
                ++count;
                events.push_back({Change::Deleted, key, nullptr});
            }
        }
    }
    if (deleted) {
        *deleted = count;
    }
    Send(events);
    return S_OK;
}

SCODE TableData::CopyRow(const StoredRow &row, const Allocators &alloc, LPSRow *out)
{
    LPSRow result = nullptr;
    if (FAILED(alloc.Allocate(sizeof(SRow), result)) || !result) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ScopedMapiBuffer<SRow> guard(alloc, result);
    LPSPropValue values = nullptr;
    if (FAILED(alloc.More(static_cast<ULONG>(sizeof(SPropValue) * (row.Count() ? row.Count() : 1)), result, values))) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    for (ULONG i = 0; i < row.Count(); ++i) {
        SCODE sc = PropOps::CopyMore(values[i], row.Values()[i], alloc.more, result);
        if (FAILED(sc)) {
            return sc;
        }
    }
    result->ulAdrEntryPad = 0;
    result->cValues = row.Count();
    result->lpProps = values;
    *out = guard.Release();
    return S_OK;
}

SCODE TableData::QueryRow(const SPropValue *index, const Allocators &alloc, LPSRow *row, ULONG *position) const
{
    if (!index || !row) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *row = nullptr;
    std::lock_guard guard(m_lock);
    auto it = m_byKey.find(StoredRow::KeyOf(*index));
    if (it == m_byKey.end()) {
        return MAPI_E_NOT_FOUND;
    }
    if (position) {
        *position = static_cast<ULONG>(std::find(m_rows.begin(), m_rows.end(), it->second) - m_rows.begin());
    }
    return CopyRow(*it->second, alloc, row);
}

SCODE TableData::EnumRow(ULONG position, const Allocators &alloc, LPSRow *row) const
{
    if (!row) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *row = nullptr;
    std::lock_guard guard(m_lock);
    if (position >= m_rows.size()) {
        return S_OK;
    }
    return CopyRow(*m_rows[position], alloc, row);
}

SCODE TableData::Notify(ULONG flags, ULONG count, const SPropValue *values)
{
    if (flags) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!values || !count) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const SPropValue *index = PpropFindProp(const_cast<SPropValue *>(values), count, m_indexTag);
    if (!index) {
        return MAPI_E_INVALID_PARAMETER;
    }
    RowPtr row;
    {
        std::lock_guard guard(m_lock);
        auto it = m_byKey.find(StoredRow::KeyOf(*index));
        if (it == m_byKey.end()) {
            return MAPI_E_NOT_FOUND;
        }
        row = it->second;
    }
    Send({{Change::Modified, row->Key(), row}});
    return S_OK;
}

size_t TableData::RowCount() const
{
    std::lock_guard guard(m_lock);
    return m_rows.size();
}

std::vector<ULONG> TableData::AllColumns() const
{
    std::lock_guard guard(m_lock);
    return m_columns;
}

std::unique_ptr<RowCursor> TableData::Open(const SRestriction *, const SSortOrderSet *,
                                           const std::vector<ULONG> &, ULONG &applied)
{
    applied = 0;
    std::lock_guard guard(m_lock);
    return std::make_unique<SnapshotCursor>(m_rows);
}

void TableData::Subscribe(RowListener *listener)
{
    std::lock_guard guard(m_dispatchLock);
    m_listeners.push_back(listener);
}

void TableData::Unsubscribe(RowListener *listener)
{
    std::lock_guard guard(m_dispatchLock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void TableData::Send(const std::vector<Event> &events)
{
    std::lock_guard guard(m_dispatchLock);
    const std::vector<RowListener *> listeners = m_listeners;
    for (const Event &e : events) {
        for (RowListener *l : listeners) {
            // A sink may have released a view meanwhile.
            if (std::find(m_listeners.begin(), m_listeners.end(), l) == m_listeners.end()) {
                continue;
            }
            switch (e.change) {
            case Change::Added: l->OnRowAdded(e.row); break;
            case Change::Modified: l->OnRowModified(e.key, e.row); break;
            case Change::Deleted: l->OnRowDeleted(e.key); break;
            case Change::Table: l->OnTableChanged(TABLE_CHANGED); break;
            }
        }
    }
}

}  // namespace KvxMapi
