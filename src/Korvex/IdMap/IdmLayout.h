// The bytes of an item id-map file ("OAPI"): a 36-byte header, then 12-byte slots, all integers
// little-endian. Slot writes are ordered so that a process killed between two of them leaves
// either the old record or a slot the loader recognises as torn (one id without the other, or a
// local id that names no object kind).
#pragma once

#include <windows.h>

#include <cstring>

namespace Korvex::Mapi::Idm {

constexpr ULONG kSignature = 0x4950414F;        // "OAPI"
constexpr ULONG kLegacySignature = 0x4950414D;  // "MAPI": older format, read only to upgrade
constexpr ULONG kHeaderBytes = 36;
constexpr ULONG kSlotBytes = 12;
constexpr ULONG kNewFileBytes = kHeaderBytes + kSlotBytes;  // header and one empty slot
constexpr ULONG kGrowthSlots = 1024;
constexpr ULONG kLegacyPairsOffset = 16;
constexpr ULONG kLegacyPairBytes = 8;

constexpr ULONG kOffSignature = 0;
constexpr ULONG kOffStamp = 4;
constexpr ULONG kOffSlotCount = 12;
constexpr ULONG kOffTentative = 16;

constexpr BYTE kFlagAdd = 0x01;
constexpr BYTE kFlagDel = 0x02;

inline ULONG ReadU32(const BYTE *at)
{
    ULONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline void WriteU32(BYTE *at, ULONG value) { std::memcpy(at, &value, sizeof value); }
inline ULONGLONG ReadU64(const BYTE *at)
{
    ULONGLONG value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline void WriteU64(BYTE *at, ULONGLONG value) { std::memcpy(at, &value, sizeof value); }

inline ULONGLONG SlotOffsetBytes(ULONG slot) { return kHeaderBytes + static_cast<ULONGLONG>(slot) * kSlotBytes; }

// Node kinds that an entry id can name: folders, search folders, messages, associated messages.
inline bool IsObjectNodeType(ULONG localId)
{
    const ULONG type = localId & 0x1F;
    return type == 0x02 || type == 0x03 || type == 0x04 || type == 0x08;
}

}  // namespace Korvex::Mapi::Idm
