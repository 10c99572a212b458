#include "Context/PersistDataBlocks.h"

#include <mapicode.h>

#include <cstring>

#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Store::PersistDataBlocks {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\PersistDataBlocks.cpp";
constexpr const wchar_t *kFind = L"Korvex::Store::MapiSpecialFolders::SFGetEidRenExBin";

WORD ReadWord(const BYTE *at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }

void WriteWord(BYTE *at, ULONG value)
{
    at[0] = static_cast<BYTE>(value & 0xFF);
    at[1] = static_cast<BYTE>((value >> 8) & 0xFF);
}

TraceVarArgs ParseError(int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, kFind, line, false);
}

}  // namespace

HRESULT FindEntryId(const BYTE *data, ULONG size, WORD persistId, ULONG &entryIdSize, const BYTE *&entryId)
{
    if (!data || size == 0) {
        return MAPI_E_NOT_FOUND;
    }
    const BYTE *at = data;
    ULONG remaining = size;
    while (remaining >= kHeaderSize) {
        const WORD blockId = ReadWord(at);
        const WORD blockSize = ReadWord(at + 2);
        if (blockId == 0) {
            break;
        }
        at += kHeaderSize;
        remaining -= kHeaderSize;
        if (blockSize > remaining) {
            ParseError(__LINE__)(L"Parse error: wBlockSize=%d, ulRemaining=%d", blockSize, static_cast<int>(remaining));
            break;
        }
        if (blockId == persistId) {
            const BYTE *element = at;
            ULONG left = blockSize;
            while (left >= kHeaderSize) {
                const WORD elementId = ReadWord(element);
                const WORD elementSize = ReadWord(element + 2);
                if (elementId == 0) {
                    break;
                }
                element += kHeaderSize;
                left -= kHeaderSize;
                if (elementSize > left) {
                    ParseError(__LINE__)(L"Parse error: wBlockSize=%d, wElementSize=%d", blockSize, elementSize);
                    return MAPI_E_NOT_FOUND;
                }
                if (elementId == kElementEntryId) {
                    entryIdSize = elementSize;
                    entryId = element;
                    return S_OK;
                }
                element += elementSize;
                left -= elementSize;
            }
        }
        at += blockSize;
        remaining -= blockSize;
    }
    return MAPI_E_NOT_FOUND;
}

bool PrependedSize(ULONG oldSize, ULONG entryIdSize, ULONG &newSize)
{
    // The block holds one element header and the entry id; both sizes are 16-bit fields.
    if (entryIdSize > 0xFFFF - kHeaderSize) {
        return false;
    }
    const ULONG block = 2 * kHeaderSize + entryIdSize;
    if (oldSize > 0xFFFFFFFFu - block) {
        return false;
    }
    newSize = block + oldSize;
    return true;
}

void WritePrepended(BYTE *out, WORD persistId, const BYTE *entryId, ULONG entryIdSize, const BYTE *old,
                    ULONG oldSize)
{
    WriteWord(out, persistId);
    WriteWord(out + 2, entryIdSize + kHeaderSize);
    WriteWord(out + 4, kElementEntryId);
    WriteWord(out + 6, entryIdSize);
    if (entryIdSize) {
        std::memcpy(out + 2 * kHeaderSize, entryId, entryIdSize);
    }
    if (oldSize) {
        std::memcpy(out + 2 * kHeaderSize + entryIdSize, old, oldSize);
    }
}

}  // namespace Korvex::Store::PersistDataBlocks
