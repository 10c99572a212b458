#include "ContabIds.h"

#include <cstring>

namespace KvxContab {

namespace {

constexpr ULONG kVersion = 1;

const MAPIUID kProviderUid = {
    {0xfd, 0x42, 0xaa, 0x0a, 0x18, 0xc7, 0x1a, 0x10, 0xe8, 0x85, 0x0b, 0x65, 0x1c, 0x24, 0x00, 0x00}};
const MAPIUID kWrappedUid = {
    {0xc0, 0x91, 0xad, 0xd3, 0x51, 0x9d, 0xcf, 0x11, 0xa4, 0xa9, 0x00, 0xaa, 0x00, 0x47, 0xfa, 0xa4}};
const MAPIUID kOneOffUid = {
    {0x81, 0x2b, 0x1f, 0xa4, 0xbe, 0xa3, 0x10, 0x19, 0x9d, 0x6e, 0x00, 0xdd, 0x01, 0x0f, 0x54, 0x02}};

void PutLong(std::vector<BYTE> &out, ULONG value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

ULONG GetLong(const BYTE *p)
{
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

std::vector<BYTE> Header(IdKind kind, ULONG index, ULONG payload)
{
    std::vector<BYTE> out(4, 0);
    out.insert(out.end(), kProviderUid.ab, kProviderUid.ab + sizeof kProviderUid.ab);
    PutLong(out, kVersion);
    PutLong(out, static_cast<ULONG>(kind));
    PutLong(out, index);
    PutLong(out, payload);
    return out;
}

}  // namespace

const MAPIUID &ContabIds::ProviderUid() { return kProviderUid; }

const MAPIUID &ContabIds::WrappedUid() { return kWrappedUid; }

bool ContabIds::HasUid(const BYTE *id, ULONG cb, const MAPIUID &uid)
{
    return id && cb >= 20 && std::memcmp(id + 4, uid.ab, sizeof uid.ab) == 0;
}

bool ContabIds::IsOneOff(const BYTE *id, ULONG cb) { return HasUid(id, cb, kOneOffUid); }

std::vector<BYTE> ContabIds::Top() { return Header(IdKind::Top, 0, 0); }

std::vector<BYTE> ContabIds::Container(const Key &key)
{
    std::vector<BYTE> out = Header(IdKind::Container, 0, static_cast<ULONG>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

std::vector<BYTE> ContabIds::Item(IdKind kind, ULONG slot, const BYTE *entryId, ULONG cb, const Key &container)
{
    std::vector<BYTE> out = Header(kind, slot, cb);
    out.insert(out.end(), entryId, entryId + cb);
    out.insert(out.end(), container.begin(), container.end());
    return out;
}

std::optional<ParsedId> ContabIds::Parse(const BYTE *id, ULONG cb)
{
    if (cb < kHeaderSize || !HasUid(id, cb, kProviderUid) || GetLong(id + 20) != kVersion) {
        return std::nullopt;
    }
    ParsedId out;
    const ULONG kind = GetLong(id + 24);
    out.slot = GetLong(id + 28);
    const ULONG payload = GetLong(id + 32);
    const ULONG rest = cb - kHeaderSize;
    if (payload > rest) {
        return std::nullopt;
    }
    out.payload.assign(id + kHeaderSize, id + kHeaderSize + payload);
    switch (kind) {
    case static_cast<ULONG>(IdKind::Top):
        out.kind = IdKind::Top;
        return payload == 0 && rest == 0 && out.slot == 0 ? std::optional(out) : std::nullopt;
    case static_cast<ULONG>(IdKind::Container):
        out.kind = IdKind::Container;
        return payload == out.container.size() && rest == payload && out.slot == 0 ? std::optional(out)
                                                                                    : std::nullopt;
    case static_cast<ULONG>(IdKind::MailUser):
    case static_cast<ULONG>(IdKind::DistList):
        out.kind = static_cast<IdKind>(kind);
        // The container key may be left off by a client that cut the id after the contact's.
        if (payload == 0 || (rest != payload && rest != payload + out.container.size()) || out.slot > 2 ||
            (out.kind == IdKind::DistList && out.slot != 0)) {
            return std::nullopt;
        }
        if (rest > payload) {
            std::memcpy(out.container.data(), id + kHeaderSize + payload, out.container.size());
        }
        return out;
    default:
        return std::nullopt;
    }
}

std::optional<WrappedId> ContabIds::Unwrap(const BYTE *id, ULONG cb)
{
    if (cb <= kWrappedHeaderSize || !HasUid(id, cb, kWrappedUid)) {
        return std::nullopt;
    }
    WrappedId out;
    out.type = id[20];
    out.inner.assign(id + kWrappedHeaderSize, id + cb);
    return out;
}

std::vector<BYTE> ContabIds::Wrap(BYTE type, const BYTE *inner, ULONG cb)
{
    std::vector<BYTE> out(4, 0);
    out.insert(out.end(), kWrappedUid.ab, kWrappedUid.ab + sizeof kWrappedUid.ab);
    out.push_back(type);
    out.insert(out.end(), inner, inner + cb);
    return out;
}

std::optional<IdIdentity> ContabIds::Identify(const BYTE *id, ULONG cb)
{
    IdIdentity out;
    if (auto parsed = Parse(id, cb)) {
        out.kind = parsed->kind == IdKind::Top         ? IdIdentity::Kind::Top
                   : parsed->kind == IdKind::Container ? IdIdentity::Kind::Container
                                                       : IdIdentity::Kind::Item;
        out.slot = parsed->slot;
        out.object = std::move(parsed->payload);
        return out;
    }
    if (IsOneOff(id, cb)) {
        out.kind = IdIdentity::Kind::OneOff;
        out.object.assign(id, id + cb);
        return out;
    }
    auto wrapped = Unwrap(id, cb);
    if (!wrapped) {
        return std::nullopt;
    }
    const BYTE *inner = wrapped->inner.data();
    const ULONG innerCb = static_cast<ULONG>(wrapped->inner.size());
    if (IsOneOff(inner, innerCb) || Parse(inner, innerCb)) {
        return Identify(inner, innerCb);
    }
    if (HasUid(inner, innerCb, kWrappedUid)) {
        return std::nullopt;  // one wrapping only
    }
    const ULONG slot = (wrapped->type >> 4) & 0x7;
    out.kind = IdIdentity::Kind::Item;
    out.slot = slot < kFirstPresentSlot ? slot : kFirstPresentSlot;
    out.object = std::move(wrapped->inner);
    return out;
}

}  // namespace KvxContab
