// One immutable table row: its values in one contiguous block and the key of its index column.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <memory>
#include <string>

namespace KvxMapi {

class StoredRow {
public:
    // Copies the values; throws the SCODE of a bad value (unknown type, null pointer).
    StoredRow(ULONG count, const SPropValue *values, ULONG indexTag);
    // Takes over values that are one MAPI buffer (a row source's row), freed with the row.
    struct Adopt {};
    StoredRow(Adopt, ULONG count, SPropValue *values, ULONG indexTag);
    ~StoredRow();
    StoredRow(const StoredRow &) = delete;
    StoredRow &operator=(const StoredRow &) = delete;

    ULONG Count() const { return m_count; }
    const SPropValue *Values() const { return m_values; }
    const std::string &Key() const { return m_key; }
    const SPropValue *IndexValue() const { return m_index; }
    // Exact tag; PT_UNSPECIFIED matches by id; an instance tag (MVI_FLAG) finds its multi-valued column.
    const SPropValue *Find(ULONG tag) const;

    // The key of an index value: its type and bytes.
    static std::string KeyOf(const SPropValue &value);

private:
    std::unique_ptr<BYTE[]> m_data;
    SPropValue *m_adopted = nullptr;  // a MAPI buffer
    SPropValue *m_values = nullptr;
    ULONG m_count = 0;
    const SPropValue *m_index = nullptr;
    std::string m_key;
};

using RowPtr = std::shared_ptr<const StoredRow>;

}  // namespace KvxMapi
