// The parts of a one-off entry id: 4 flag bytes, MAPI's one-off UID, a 16-bit version, 16-bit flags
// (0x8000: the texts are UTF-16) and three NUL-terminated texts, the display name, the address type
// and the address.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace KvxContab {

struct OneOffId {
    std::wstring name;
    std::wstring addressType;
    std::wstring address;

    // Nothing for an id that is not a one-off or whose texts are cut short.
    static std::optional<OneOffId> Parse(const BYTE *id, ULONG cb);
};

}  // namespace KvxContab
