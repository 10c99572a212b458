#include "Mapi/OutlookUid.h"

#include <mapicode.h>

#include <climits>
#include <cstring>
#include <new>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\OutlookUid.cpp";

const BYTE kClassId[16] = {0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xE0, 0x00,
                           0x74, 0xC5, 0xB7, 0x10, 0x1A, 0x82, 0xE0, 0x08};
const char kVCalUid[8] = {'v', 'C', 'a', 'l', '-', 'U', 'i', 'd'};

// Offsets of the id's fields.
constexpr ULONG kYearAt = 16;
constexpr ULONG kMonthAt = 18;
constexpr ULONG kDayAt = 19;
constexpr ULONG kCreationTimeAt = 20;
constexpr ULONG kDataSizeAt = 36;
constexpr ULONG kHeader = 40;
constexpr ULONG kVCalTextAt = kHeader + 12;  // after "vCal-Uid" and the version
constexpr ULONG kVCalOverhead = 13;           // "vCal-Uid", the version, the terminating zero
constexpr ULONG kShortestDatedId = 21;

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        return (c & 0x0F) + 9;
    }
    return -1;
}

void Put32(BYTE *at, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// A new id of the header and room for size bytes of data, its size field set.
HRESULT NewId(ULONG size, const FILETIME &created, SBinary &id)
{
    if (size > ULONG_MAX - kHeader) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    void *block = nullptr;
    const HRESULT hr = Memory::AllocateBuffer(kHeader + size, &block);
    if (FAILED(hr) || !block) {
        return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    BYTE *bytes = static_cast<BYTE *>(block);
    std::memset(bytes, 0, kHeader);
    std::memcpy(bytes, kClassId, sizeof(kClassId));
    Put32(bytes + kCreationTimeAt, created.dwLowDateTime);
    Put32(bytes + kCreationTimeAt + 4, created.dwHighDateTime);
    Put32(bytes + kDataSizeAt, size);
    id.cb = kHeader + size;
    id.lpb = bytes;
    return S_OK;
}

// The bytes of the hex text of an Outlook id, or false.
bool OutlookIdFromHex(const char *uid, size_t length, SBinary &id)
{
    if (length % 2 != 0 || length / 2 < sizeof(kClassId) || length / 2 > ULONG_MAX) {
        return false;
    }
    BYTE head[sizeof(kClassId)];
    char prefix[2 * sizeof(kClassId) + 1] = {};
    std::memcpy(prefix, uid, 2 * sizeof(kClassId));
    if (!HexDecodeA(prefix, head) || std::memcmp(head, kClassId, sizeof(kClassId)) != 0) {
        return false;
    }
    void *block = nullptr;
    const ULONG size = static_cast<ULONG>(length / 2);
    if (FAILED(Memory::AllocateBuffer(size, &block)) || !block) {
        return false;
    }
    if (!HexDecodeA(uid, static_cast<BYTE *>(block))) {
        Memory::FreeBuffer(block);
        return false;
    }
    id.cb = size;
    id.lpb = static_cast<BYTE *>(block);
    return true;
}

}  // namespace

LPBYTE HexDecodeA(const char *hex, LPBYTE buffer)
{
    if (!hex) {
        return nullptr;
    }
    const size_t length = std::strlen(hex);
    for (size_t i = 0; i < length; ++i) {
        if (HexValue(hex[i]) < 0) {
            return nullptr;
        }
    }
    LPBYTE out = buffer ? buffer : new (std::nothrow) BYTE[(length + 1) / 2];
    if (!out) {
        return nullptr;
    }
    for (size_t i = 0; i < length; i += 2) {
        const int low = i + 1 < length ? HexValue(hex[i + 1]) : 0;
        out[i / 2] = static_cast<BYTE>(HexValue(hex[i]) << 4 | low);
    }
    return out;
}

char *HexEncodeA(const BYTE *bytes, ULONG count, char *buffer)
{
    if (!bytes && count) {
        return nullptr;
    }
    char *out = buffer ? buffer : new (std::nothrow) char[2 * static_cast<size_t>(count) + 1];
    if (!out) {
        return nullptr;
    }
    for (ULONG i = 0; i < count; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    out[2 * static_cast<size_t>(count)] = '\0';
    return out;
}

HRESULT CreateOutlookUid(ULONG *size, LPBYTE *bytes, const SBinary &data, int zeroTime)
{
    if (!size || !bytes || (data.cb && !data.lpb)) {
        return E_INVALIDARG;
    }
    FILETIME created{};
    if (!zeroTime) {
        GetSystemTimeAsFileTime(&created);
    }
    SBinary id{};
    const HRESULT hr = NewId(data.cb, created, id);
    if (FAILED(hr)) {
        return hr;
    }
    if (data.cb) {
        std::memcpy(id.lpb + kHeader, data.lpb, data.cb);
    }
    *size = id.cb;
    *bytes = id.lpb;
    return S_OK;
}

int ICalUidToOlkUid(const char *uid, SBinary &id)
{
    if (!uid) {
        return 0;
    }
    const size_t length = std::strlen(uid);
    if (OutlookIdFromHex(uid, length, id)) {
        return 1;
    }
    if (length > ULONG_MAX - kHeader - kVCalOverhead) {
        return 0;
    }
    SBinary made{};
    if (FAILED(NewId(static_cast<ULONG>(length) + kVCalOverhead, FILETIME{}, made))) {
        return 0;
    }
    BYTE *data = made.lpb + kHeader;
    std::memcpy(data, kVCalUid, sizeof(kVCalUid));
    Put32(data + sizeof(kVCalUid), 1);
    std::memcpy(made.lpb + kVCalTextAt, uid, length + 1);
    id = made;
    return 1;
}

int ICalUidToOlkUid(const char *uid, SBinary &id, unsigned short year, unsigned long month, unsigned short day)
{
    if (!ICalUidToOlkUid(uid, id)) {
        return 0;
    }
    if (id.cb < kShortestDatedId) {
        KVX_RPC_ERROR(L"Korvex::Mapi::ICalUidToOlkUid")(L"Error. Bad UID buffer length : %d", id.cb);
        return 1;
    }
    id.lpb[kYearAt] = static_cast<BYTE>(year >> 8);
    id.lpb[kYearAt + 1] = static_cast<BYTE>(year);
    id.lpb[kMonthAt] = static_cast<BYTE>(month);
    id.lpb[kDayAt] = static_cast<BYTE>(day);
    return 1;
}

char *OlkUidToICalUid(const SBinary &id)
{
    const ULONG size = id.lpb ? id.cb : 0;
    if (size > (ULONG_MAX - 1) / 2) {
        return nullptr;
    }
    char *text = Memory::new_CHAR(2 * size + 1);
    if (!text) {
        return nullptr;
    }
    if (size > kHeader + sizeof(kVCalUid) && std::memcmp(id.lpb + kHeader, kVCalUid, sizeof(kVCalUid)) == 0) {
        // The text ends at its zero or at the end of the id, whichever comes first.
        const BYTE *begin = id.lpb + (size < kVCalTextAt ? size : kVCalTextAt);
        const BYTE *end = id.lpb + size;
        const BYTE *zero = static_cast<const BYTE *>(std::memchr(begin, 0, static_cast<size_t>(end - begin)));
        const size_t length = static_cast<size_t>((zero ? zero : end) - begin);
        std::memcpy(text, begin, length);
        text[length] = '\0';
        return text;
    }
    HexEncodeA(id.lpb, size, text);
    return text;
}

}  // namespace Korvex::Mapi
