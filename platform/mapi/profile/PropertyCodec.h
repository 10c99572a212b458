// How a profile property is kept in the registry: one value per property, named by the 8 hex digits
// of its type and then its id ("001f300a" for 0x300A001F), its data in binary form. Strings are kept
// as UTF-16 with their terminator (an 8-bit string is widened when written); multi-valued binaries and
// strings are a count, then (length, offset) pairs, then the data; other multi-valued types a count
// and the elements. Reading also accepts REG_DWORD, REG_QWORD and REG_SZ data of a fitting type.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxMapi::Profiles {

class PropertyCodec {
public:
    static std::wstring ValueName(ULONG tag);
    // False for a name that is not 8 hex digits.
    static bool ParseValueName(const wchar_t *name, ULONG &tag);
    // The tag under which a property is kept: 8-bit strings become wide ones.
    static ULONG StoredTag(ULONG tag);
    // MAPI_E_INVALID_TYPE for a type that cannot be kept (objects, errors, unknown types).
    static SCODE Encode(const SPropValue &value, std::vector<BYTE> &data);
    // Fills value (its memory linked to parent with MAPIAllocateMore); MAPI_E_CORRUPT_DATA when the
    // data does not fit the type, MAPI_E_INVALID_TYPE for a type this codec does not know.
    static SCODE Decode(ULONG tag, DWORD regType, const BYTE *data, DWORD cb, SPropValue &value, void *parent);
};

}  // namespace KvxMapi::Profiles
