// The bytes of a GAL reference map file ("NAPI"): a 24-byte header, then blocks that fill the rest
// of the file without gaps, all integers little-endian. A block starts with its whole length; a
// record carries the local id, the server id, the marker 0xEE and the reference in UTF-8 with its
// NUL; a free block is 0xFF after its length. A record goes live by its marker, written last, and
// dies by its marker, written first, so a process killed in between leaves free space or a whole
// record.
#pragma once

#include <windows.h>

namespace Korvex::Mapi::GalIdm {

constexpr ULONG kSignature = 0x4950414E;  // "NAPI"
constexpr ULONG kHeaderBytes = 24;
constexpr ULONG kOffStamp = 8;
constexpr ULONG kOffZero = 16;
constexpr ULONG kOffFreeTotal = 20;

constexpr ULONG kOffLocalId = 4;
constexpr ULONG kOffServerId = 8;
constexpr ULONG kOffMarker = 12;
constexpr ULONG kOffReference = 13;
constexpr ULONG kRecordOverhead = 14;  // the fields and the reference's NUL
constexpr BYTE kUsed = 0xEE;
constexpr BYTE kFree = 0xFF;

// Remainders of a reused block above this size stay free blocks; smaller ones join the record.
constexpr ULONG kLargestAbsorbed = 43;
constexpr ULONG kGrowthBytes = 102400;
constexpr ULONG kLongBlockSlack = 1024;

}  // namespace Korvex::Mapi::GalIdm
