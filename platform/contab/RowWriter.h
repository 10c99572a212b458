// Writes one table row for the columns a view asks for: each column takes the row's own value for
// its property (Own; a text converted to the string width the column asks), else the value read
// for it from the item, else PT_ERROR MAPI_E_NOT_FOUND. The row's values are one MAPI buffer.
#pragma once

#include "PropList.h"

#include <windows.h>
#include <mapidefs.h>

#include <deque>
#include <string>
#include <vector>

namespace KvxContab {

class RowWriter {
public:
    explicit RowWriter(const std::vector<ULONG> &columns) : m_columns(columns) {}

    void Clear();
    // The row's own values.
    PropList &Own() { return m_own; }
    // A value read from the item for column i (may be null; it must live until Write).
    void Read(size_t column, const SPropValue *value);

    LPSPropValue Write() const;
    ULONG Count() const { return static_cast<ULONG>(m_columns.size()); }

private:
    const std::vector<ULONG> &m_columns;
    PropList m_own;
    std::vector<const SPropValue *> m_read;
    mutable std::deque<std::string> m_narrow;
};

}  // namespace KvxContab
