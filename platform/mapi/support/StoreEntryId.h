// Store entry ids as MAPI hands them to clients: the provider's own id wrapped with the provider
// module's name, laid out as flags (4 bytes, 0), the store wrap provider UID (16), version (1, 0),
// flag (1, 0), the module name from byte 22 with its terminating NUL, zero bytes up to a multiple
// of 4, and then the provider's id.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxMapi::Support {

class StoreEntryId {
public:
    static constexpr ULONG kNameOffset = 22;
    static const MAPIUID &WrapUid();

    static std::vector<BYTE> Wrap(const std::string &dllName, const BYTE *id, ULONG cb);
    // False when the bytes are not a wrapped store id.
    static bool Unwrap(const BYTE *id, ULONG cb, std::string &dllName, std::vector<BYTE> &inner);
    // The wrapped id in a new MAPI buffer.
    static HRESULT WrapToBuffer(const std::string &dllName, ULONG cb, const ENTRYID *id, ULONG *cbOut,
                                LPENTRYID *out);
};

}  // namespace KvxMapi::Support
