// The entry ids this provider hands out and takes.
//
// Its own ids (provider UID kProviderUid) have one layout for every object: 4 flag bytes, the UID,
// then four little-endian 32-bit values (version 1, the kind, an index, the payload's byte count)
// and the payload. The top container has no payload; a contact container's payload is its 16-byte
// key; a mail user's or list's payload is the contact's entry id in its store (at byte 36, its
// length at byte 32, where other modules read it), followed by the 16-byte key of the container
// it was read from (zero when not known). A mail user's index is its e-mail slot (0..2).
//
// Wrapped ids (UID kWrappedUid), as distribution lists keep their members: 4 zero bytes, the UID,
// a type byte and the wrapped id. The type's low four bits say what the wrapped id is (3 a contact,
// 4 a list, anything else taken from what the id opens), bits 4..6 the contact's e-mail slot (3 and
// above: its first present address), bit 7 that the wrapped id is a message's own entry id. A
// wrapped id never wraps another one.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <array>
#include <optional>
#include <vector>

namespace KvxContab {

using Key = std::array<BYTE, 16>;

enum class IdKind : ULONG { Top = 1, Container = 2, MailUser = 3, DistList = 4 };

struct ParsedId {
    IdKind kind = IdKind::Top;
    ULONG slot = 0;
    std::vector<BYTE> payload;  // the container key, or the contact's entry id
    Key container{};            // items: the container they were read from
};

// What an id names, whichever of the provider's forms the id takes.
struct IdIdentity {
    enum class Kind { Top, Container, Item, OneOff } kind = Kind::Top;
    ULONG slot = 0;            // an item's slot, or kFirstPresentSlot
    std::vector<BYTE> object;  // the container's key, the item's entry id in its store, the one-off id
};

struct WrappedId {
    BYTE type = 0;
    std::vector<BYTE> inner;
};

class ContabIds {
public:
    static constexpr ULONG kHeaderSize = 36;
    static constexpr ULONG kWrappedHeaderSize = 21;
    static constexpr BYTE kWrappedOneOff = 0x0F;
    static constexpr BYTE kWrappedContact = 0x03;
    static constexpr BYTE kWrappedList = 0x04;
    static constexpr BYTE kWrappedMessageId = 0x80;
    static constexpr ULONG kFirstPresentSlot = 3;

    static const MAPIUID &ProviderUid();
    static const MAPIUID &WrappedUid();

    static std::vector<BYTE> Top();
    static std::vector<BYTE> Container(const Key &key);
    static std::vector<BYTE> Item(IdKind kind, ULONG slot, const BYTE *entryId, ULONG cb, const Key &container);

    // The parts of one of this provider's own ids, or nothing for any other id or a damaged one.
    static std::optional<ParsedId> Parse(const BYTE *id, ULONG cb);
    static std::optional<WrappedId> Unwrap(const BYTE *id, ULONG cb);
    static std::vector<BYTE> Wrap(BYTE type, const BYTE *inner, ULONG cb);
    // Nothing for an id of another provider or a damaged one.
    static std::optional<IdIdentity> Identify(const BYTE *id, ULONG cb);

    static bool HasUid(const BYTE *id, ULONG cb, const MAPIUID &uid);
    static bool IsOneOff(const BYTE *id, ULONG cb);
};

}  // namespace KvxContab
