// The recurrence blob built in memory, field by field (little-endian), remembering where each
// named field starts so that a write cut short can name the field it cut.
//   RecurrenceBlobWriter writer;
//   writer.Put16(0x3004, L"ulSignature");
//   writer.Name(written);  // the field the first unwritten byte belongs to
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Korvex::Mapi {

class RecurrenceBlobWriter {
public:
    void Put16(WORD value, const wchar_t *field, long index = -1)
    {
        Mark(field, index);
        Append(&value, sizeof(value));
    }
    void Put32(ULONG value, const wchar_t *field, long index = -1)
    {
        Mark(field, index);
        Append(&value, sizeof(value));
    }
    void PutBytes(const void *data, size_t size, const wchar_t *field, long index = -1)
    {
        Mark(field, index);
        Append(data, size);
    }

    std::vector<BYTE> &Bytes() { return m_bytes; }

    // The name of the field that holds the byte at the offset ("%d" filled with its index).
    std::wstring Name(size_t offset) const
    {
        const Field *found = nullptr;
        for (const Field &field : m_fields) {
            if (field.offset > offset) {
                break;
            }
            found = &field;
        }
        if (!found) {
            return L"ulSignature";
        }
        std::wstring name = found->name;
        const size_t at = name.find(L"%d");
        if (at != std::wstring::npos) {
            name.replace(at, 2, std::to_wstring(found->index));
        }
        return name;
    }

private:
    struct Field {
        size_t offset;
        const wchar_t *name;
        long index;
    };

    void Mark(const wchar_t *field, long index) { m_fields.push_back({m_bytes.size(), field, index}); }
    void Append(const void *data, size_t size)
    {
        const BYTE *bytes = static_cast<const BYTE *>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }

    std::vector<BYTE> m_bytes;
    std::vector<Field> m_fields;
};

}  // namespace Korvex::Mapi
