// The wrapper the contact address book puts around the entry ids of list members: four zero flag
// bytes, the address book's provider UID, one type byte, then the wrapped id byte for byte.
//   ULONG cb = 0; WrappedEntryId *wrapped = nullptr;
//   if (WrapEntryID(oneOff.cb, oneOff.lpb, 0x0F, &cb, &wrapped)) { ...; Memory::FreeBuffer(wrapped); }
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

#pragma pack(push, 1)
struct WrappedEntryId {
    BYTE flags[4];
    BYTE providerUid[16];
    BYTE type;
    BYTE entryId[1];
};
#pragma pack(pop)

constexpr ULONG kWrappedEntryIdHeader = 21;
constexpr BYTE kWrappedOneOff = 0x0F;
constexpr BYTE kWrappedMailboxContact = 0xC3;

// The new id (n + 21 bytes, a MAPI buffer the caller frees); FALSE for an empty or null id.
KVXRPC_API BOOL WrapEntryID(ULONG cbUnwrapped, const ENTRYID *unwrapped, BYTE type, ULONG *cbWrapped,
                            WrappedEntryId **wrapped);
// The embedded id, pointing into the given bytes; FALSE unless the flags are zero and the
// provider UID is the address book's.
KVXRPC_API BOOL UnwrapEntryID(ULONG cbWrapped, const ENTRYID *wrapped, ULONG *cbUnwrapped, ENTRYID **unwrapped);
// The id names a one-off address (MAPI's one-off provider UID at bytes 4 to 19).
KVXRPC_API BOOL IsOneOffEntryID(ULONG cb, const ENTRYID *entryId);

}  // namespace Korvex::Mapi
