#include "ConversationIndex.h"

#include <mapix.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxMapi {

namespace {

ULONGLONG Ticks(const FILETIME &time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::vector<BYTE> ConversationIndex::Header(const FILETIME &now, const GUID &guid)
{
    std::vector<BYTE> out(kHeaderSize);
    out[0] = 0x01;
    const ULONGLONG ticks = Ticks(now);
    for (int i = 0; i < 5; ++i) {
        out[1 + i] = static_cast<BYTE>(ticks >> (56 - 8 * i));
    }
    std::memcpy(out.data() + 6, &guid, sizeof(GUID));
    return out;
}

ULONGLONG ConversationIndex::HeaderTime(std::span<const BYTE> index)
{
    ULONGLONG ticks = 0;
    for (int i = 0; i < 5; ++i) {
        ticks |= static_cast<ULONGLONG>(index[1 + i]) << (56 - 8 * i);
    }
    return ticks;
}

std::vector<BYTE> ConversationIndex::Child(std::span<const BYTE> parent, const FILETIME &now, BYTE random)
{
    const ULONGLONG start = HeaderTime(parent);
    const ULONGLONG current = Ticks(now);
    const ULONGLONG delta = current > start ? current - start : 0;
    // Short deltas keep more precision (bits 48..18); longer ones give up five bits (53..23).
    ULONG block = 0;
    if ((delta >> 49) == 0) {
        block = static_cast<ULONG>(delta >> 18) & 0x7FFFFFFF;
    } else {
        block = 0x80000000 | (static_cast<ULONG>(delta >> 23) & 0x7FFFFFFF);
    }
    std::vector<BYTE> out(parent.begin(), parent.end());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<BYTE>(block >> (24 - 8 * i)));
    }
    // Random nibble, then a sequence count of 0: the block's time already orders the replies.
    out.push_back(static_cast<BYTE>((random & 0x0F) << 4));
    return out;
}

}  // namespace KvxMapi
