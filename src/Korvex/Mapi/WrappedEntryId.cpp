/*
 * Puts a header in front of an entry id and takes it off again. The header is four zero flag
 * bytes, the 16-byte contact book UID and a type byte; UnwrapEntryID checks the flags and the UID
 * but not the type. WrapEntryID builds a new block, while UnwrapEntryID only points into the one
 * it is given.
 */
#include "Mapi/WrappedEntryId.h"

#include <cstring>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\WrappedEntryId.cpp";
const wchar_t kFunction[] = L"ContactConverter";

const BYTE kContactBookUid[16] = {0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11,
                                  0xA4, 0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4};
const BYTE kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

}  // namespace

BOOL WrapEntryID(ULONG cbUnwrapped, const ENTRYID *unwrapped, BYTE type, ULONG *cbWrapped, WrappedEntryId **wrapped)
{
    if (cbUnwrapped == 0) {
        KVX_RPC_ERROR(kFunction)(L"Invalid cbUnwrappedEID");
        return FALSE;
    }
    if (!unwrapped) {
        KVX_RPC_ERROR(kFunction)(L"Invalid pUnwrappedEID");
        return FALSE;
    }
    if (!wrapped || !cbWrapped) {
        KVX_RPC_ERROR(kFunction)(L"Invalid ppWrappedEntryId");
        return FALSE;
    }
    *wrapped = nullptr;
    // Without this the sum could wrap round to a small number, and the copy below would run past
    // the block.
    if (cbUnwrapped > ULONG_MAX - kWrappedEntryIdHeader) {
        KVX_RPC_ERROR(kFunction)(L"Invalid cbUnwrappedEID");
        return FALSE;
    }
    void *block = nullptr;
    HRESULT hr = Memory::AllocateBuffer(cbUnwrapped + kWrappedEntryIdHeader, &block);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(kFunction)(L"Failed to allocate the wrapped entry id: 0x%08X", hr);
        return FALSE;
    }
    if (!block) {
        KVX_RPC_ERROR(kFunction)(L"Invalid pWrappedEntryId");
        return FALSE;
    }
    // From here nothing fails; the block passes to the caller, who has to free it.
    auto *out = static_cast<WrappedEntryId *>(block);
    std::memset(out->flags, 0, sizeof(out->flags));
    std::memcpy(out->providerUid, kContactBookUid, sizeof(kContactBookUid));
    out->type = type;
    std::memcpy(out->entryId, unwrapped, cbUnwrapped);
    *cbWrapped = cbUnwrapped + kWrappedEntryIdHeader;
    *wrapped = out;
    return TRUE;
}

BOOL UnwrapEntryID(ULONG cbWrapped, const ENTRYID *wrapped, ULONG *cbUnwrapped, ENTRYID **unwrapped)
{
    // A header with nothing behind it is refused too, just as WrapEntryID refuses an empty entry
    // id.
    if (cbWrapped <= kWrappedEntryIdHeader || !wrapped || !cbUnwrapped || !unwrapped) {
        KVX_RPC_ERROR(kFunction)(L"Invalid wrapped entry id (%lu bytes)", cbWrapped);
        return FALSE;
    }
    // The result is not a copy: it is valid as long as the wrapped id and must not be freed by
    // itself.
    const BYTE *bytes = reinterpret_cast<const BYTE *>(wrapped);
    static const BYTE zeros[4] = {};
    if (std::memcmp(bytes, zeros, 4) != 0 || std::memcmp(bytes + 4, kContactBookUid, 16) != 0) {
        KVX_RPC_ERROR(kFunction)(L"Not a wrapped entry id (%lu bytes)", cbWrapped);
        return FALSE;
    }
    *cbUnwrapped = cbWrapped - kWrappedEntryIdHeader;
    *unwrapped = reinterpret_cast<ENTRYID *>(const_cast<BYTE *>(bytes + kWrappedEntryIdHeader));
    return TRUE;
}

BOOL IsOneOffEntryID(ULONG cb, const ENTRYID *entryId)
{
    // 20 bytes are the 4 flag bytes, which are not compared, and the 16 of the UID; a shorter id
    // is not read.
    return entryId && cb >= 20 && std::memcmp(reinterpret_cast<const BYTE *>(entryId) + 4, kOneOffUid, 16) == 0;
}

}  // namespace Korvex::Mapi
