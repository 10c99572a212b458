#include "OneOffId.h"

#include "ContabIds.h"
#include "core/TextFold.h"

#include <cstring>

namespace KvxContab {

namespace {

constexpr ULONG kTextStart = 24;
constexpr WORD kUnicode = 0x8000;

// The text at pos and the position after its terminator; false when there is no terminator.
bool ReadText(const BYTE *id, ULONG cb, bool wide, ULONG &pos, std::wstring &out)
{
    if (wide) {
        for (ULONG p = pos; p + 1 < cb; p += 2) {
            if (id[p] == 0 && id[p + 1] == 0) {
                out.resize((p - pos) / 2);
                std::memcpy(out.data(), id + pos, p - pos);
                pos = p + 2;
                return true;
            }
        }
        return false;
    }
    for (ULONG p = pos; p < cb; ++p) {
        if (id[p] == 0) {
            out = KvxMapi::TextFold::Widen(reinterpret_cast<const char *>(id + pos));
            pos = p + 1;
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<OneOffId> OneOffId::Parse(const BYTE *id, ULONG cb)
{
    if (cb < kTextStart || !ContabIds::IsOneOff(id, cb)) {
        return std::nullopt;
    }
    WORD flags = 0;
    std::memcpy(&flags, id + 22, sizeof flags);
    const bool wide = (flags & kUnicode) != 0;
    OneOffId out;
    ULONG pos = kTextStart;
    if (!ReadText(id, cb, wide, pos, out.name) || !ReadText(id, cb, wide, pos, out.addressType) ||
        !ReadText(id, cb, wide, pos, out.address) || out.address.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace KvxContab
