// Conversion of MAPI property values to the stored form and back, and between the stored form and
// SQLite columns. Every value goes through here: SetProps, GetProps, tables, the file.
#pragma once

#include "Cell.h"

#include "core/Allocators.h"
#include "db/SqlStatement.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace KvxPst {

class PropCodec {
public:
    // The largest value the store keeps (bigger values are refused with MAPI_E_NOT_ENOUGH_MEMORY).
    static constexpr size_t kMaxValueBytes = 64u * 1024 * 1024;
    // The largest string or binary value GetProps and the tables hand out; bigger ones must be read
    // through OpenProperty.
    static constexpr size_t kMaxInlineBytes = 32u * 1024;
    // Values longer than this keep only this prefix in the property table (and its index); the
    // whole value lives in the table of large values.
    static constexpr size_t kIndexedBytes = 512;

    // The type a value of this type is stored as; PT_NULL for types that are never stored.
    static ULONG StoredType(ULONG type);
    // Whether a stored value can be handed out under a requested type (PT_UNSPECIFIED, the same type,
    // or the other string width).
    static bool Matches(ULONG storedType, ULONG requestedType);

    // SetProps: MAPI_E_INVALID_TYPE for types the store does not keep, MAPI_E_NOT_ENOUGH_MEMORY
    // beyond kMaxValueBytes, MAPI_E_INVALID_PARAMETER for a bad pointer.
    static SCODE Encode(const SPropValue &value, Cell &cell);
    // GetProps: the value under the requested tag (its type resolved: PT_UNSPECIFIED gives Unicode
    // or 8-bit strings as unicode says), allocated with more on parent.
    static SCODE Decode(const Cell &cell, ULONG propId, ULONG requestedType, bool unicode,
                        const KvxMapi::Allocators &alloc, void *parent, SPropValue &out);

    // Text cells.
    static Cell Text(const std::wstring &text);
    static Cell Binary(const void *data, size_t cb, ULONG type = PT_BINARY);
    static Cell Long(LONG value, ULONG type = PT_LONG);
    static Cell Boolean(bool value);
    static Cell Time(const FILETIME &ft);
    static std::wstring TextOf(const Cell &cell);
    // A string argument of a MAPI call: wide, or 8-bit in the code page (null gives an empty one).
    static std::wstring Argument(const void *text, bool unicode);

    // The column value of a cell (a prefix of kIndexedBytes when the value is longer).
    static void Bind(SqlStatement &stmt, int index, const Cell &cell);
    // A cell read from a column (a prefix when the value was cut; the caller marks it lazy).
    static Cell Read(const SqlStatement &stmt, int column, ULONG type);
    // Bytes of a whole Text or Blob cell as stored in the table of large values.
    static std::vector<BYTE> Whole(const Cell &cell) { return cell.bytes ? *cell.bytes : std::vector<BYTE>(); }
    static Cell FromWhole(ULONG type, std::vector<BYTE> bytes);

    // A list of values as one block of bytes (recipient rows, search criteria) and back; a damaged
    // block is MAPI_E_CORRUPT_DATA.
    using PropList = std::vector<std::pair<ULONG, Cell>>;
    static std::vector<BYTE> Pack(const PropList &props);
    static PropList Unpack(std::span<const unsigned char> bytes);
};

}  // namespace KvxPst
