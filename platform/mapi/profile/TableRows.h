// Rows for the snapshot tables of profile administration and sessions: each row owns its values,
// texts are given in both widths so that a client may ask for either.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <deque>
#include <string>
#include <vector>

namespace KvxMapi::Profiles {

class TableRow {
public:
    // The values point into the row's own storage: a row moves, it is never copied.
    TableRow() = default;
    TableRow(const TableRow &) = delete;
    TableRow &operator=(const TableRow &) = delete;
    TableRow(TableRow &&) = default;
    TableRow &operator=(TableRow &&) = default;

    // Adds PROP_TAG(PT_UNICODE, id) and PROP_TAG(PT_STRING8, id).
    TableRow &Text(ULONG tag, const std::wstring &text);
    TableRow &Long(ULONG tag, LONG value);
    TableRow &Bool(ULONG tag, bool value);
    TableRow &Bytes(ULONG tag, const void *data, size_t cb);

    ULONG Count() const { return static_cast<ULONG>(m_values.size()); }
    SPropValue *Values() { return m_values.data(); }

private:
    std::vector<SPropValue> m_values;
    std::deque<std::wstring> m_wide;
    std::deque<std::string> m_narrow;
    std::deque<std::vector<BYTE>> m_bytes;
};

// A table view over rows (the index column must be in every row), in the order of an ordinal
// column when one is given. The default columns are given in the string width the caller's flags
// ask for (MAPI_UNICODE).
HRESULT MakeTableView(ULONG indexTag, std::vector<ULONG> columns, ULONG flags, std::vector<TableRow> &rows,
                      LPMAPITABLE *table, ULONG orderTag = 0);

}  // namespace KvxMapi::Profiles
