// Small MAPI helpers several deliverables use: growing a multi-valued property inside a property
// array, deep copies of restrictions, RFC 5322 message ids, CRC-32, the provider's own store entry
// id inside a wrapped one, node ids of the local store file, and what the registry wrappers and
// the time-zone mapper share.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "Holders/RegKey.h"
#include "Holders/RegValue.h"
#include "KvxExports.h"

namespace Korvex::Mapi {

// Appends one value to the multi-valued element props[index]: a new value array one longer,
// allocated with AllocateMore on props (which must be one MAPI buffer), the old values copied and
// the new one at position cValues. The caller raises cValues afterwards. An element of another
// type, or a failed allocation, is left as it was (logged). Without a value of their own the
// forms below append a copy of the first value, or 0, an empty text or an empty binary when the
// element has none.
KVXRPC_API void ExtendMVLong(SPropValue *props, ULONG index, ULONG value);
KVXRPC_API void ExtendMVLong(SPropValue *props, ULONG index);
KVXRPC_API void ExtendMVUnicode(SPropValue *props, ULONG index, wchar_t *text);
KVXRPC_API void ExtendMVBinary(SPropValue *props, ULONG index, ULONG cb, BYTE *data);

// A deep copy in one MAPI buffer (freed with one Memory::FreeBuffer); a null source gives a null
// copy. On failure nothing is handed out (*out is null) and the partial copy is freed.
KVXRPC_API HRESULT CopySRestriction(SRestriction *source, SRestriction **out);

// "<time.thread.sequence@host>" with eight lower-case hexadecimal digits per number, cut to size
// characters (terminator included). Always TRUE.
KVXRPC_API BOOL InitializeMessageId(wchar_t *out, ULONG size);

// zlib's CRC-32, continued from crc (0 starts a new one).
KVXRPC_API long CRC32(long crc, BYTE *data, ULONG length);

// The provider's own store entry id inside one that MAPI wrapped: from 4 bytes before the first
// occurrence of the provider's UID to the end (a pointer into entryId; nothing is copied).
// MAPI_E_INVALID_ENTRYID, with both outputs zero, when the UID is missing or lies below offset 5.
KVXRPC_API HRESULT UnwrapStoreEntryID(ULONG cb, BYTE *entryId, const MAPIUID &provider, ULONG &innerLength,
                                      ENTRYID *&inner);
// The same on a PR_ENTRYID or PR_STORE_ENTRYID value.
KVXRPC_API HRESULT UnwrapStoreEntryID(SPropValue *value, const MAPIUID &provider, ULONG &innerLength,
                                      ENTRYID *&inner);

// A node id of the local store file: the low 5 bits are its type, the rest (sign kept) its index.
KVXRPC_API void DecodeNID(long nodeId, long &index, BYTE &type);

// A registry value as text for the log: texts as they are (never past the value's bytes), numbers
// in decimal, each text of a list followed by a line feed, other bytes in hexadecimal.
KVXRPC_API std::wstring RegValueText(const Util::RegValue &value);
// The named value of the open key; empty (no type, no bytes) when it cannot be read.
KVXRPC_API Util::RegValue QueryRegValue(Util::RegKey &key, const wchar_t *name);
// A time-zone display name without a leading "(utc" or "(gmt" (case-sensitive: the mapper lowers
// names first).
KVXRPC_API std::wstring StripUtcPrefix(const std::wstring &displayName);

}  // namespace Korvex::Mapi
