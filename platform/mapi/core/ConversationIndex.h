// Conversation indexes in their public form: a 22-byte header (reserved byte 01, the upper 40 bits
// of a FILETIME, big-endian, and a GUID) followed by one 5-byte block per reply: a delta code bit,
// 31 bits of time since the header's time, 4 random bits and a 4-bit sequence count.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

namespace KvxMapi {

class ConversationIndex {
public:
    static constexpr size_t kHeaderSize = 22;
    static constexpr size_t kChildSize = 5;

    // A new conversation's header.
    static std::vector<BYTE> Header(const FILETIME &now, const GUID &guid);
    // The parent's bytes and one child block for a reply written at now. The parent must hold at
    // least a header (the caller checks).
    static std::vector<BYTE> Child(std::span<const BYTE> parent, const FILETIME &now, BYTE random);
    // The time the header names (its 40 bits, the low 24 bits zero).
    static ULONGLONG HeaderTime(std::span<const BYTE> index);
};

}  // namespace KvxMapi
