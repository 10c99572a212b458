#include "StoreEntryId.h"

#include <mapicode.h>
#include <mapix.h>

#include <cstring>

namespace KvxMapi::Support {

const MAPIUID &StoreEntryId::WrapUid()
{
    static const MAPIUID uid = {
        {0x38, 0xA1, 0xBB, 0x10, 0x05, 0xE5, 0x10, 0x1A, 0xA1, 0xBB, 0x08, 0x00, 0x2B, 0x2A, 0x56, 0xC2}};
    return uid;
}

std::vector<BYTE> StoreEntryId::Wrap(const std::string &dllName, const BYTE *id, ULONG cb)
{
    std::vector<BYTE> out(4, 0);
    out.insert(out.end(), WrapUid().ab, WrapUid().ab + sizeof(MAPIUID));
    out.push_back(0);  // version
    out.push_back(0);  // flag
    out.insert(out.end(), dllName.begin(), dllName.end());
    out.push_back(0);
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
    if (cb) {
        out.insert(out.end(), id, id + cb);
    }
    return out;
}

bool StoreEntryId::Unwrap(const BYTE *id, ULONG cb, std::string &dllName, std::vector<BYTE> &inner)
{
    if (!id || cb <= kNameOffset || std::memcmp(id + 4, &WrapUid(), sizeof(MAPIUID)) != 0) {
        return false;
    }
    const BYTE *name = id + kNameOffset;
    const BYTE *end = static_cast<const BYTE *>(std::memchr(name, 0, cb - kNameOffset));
    if (!end) {
        return false;
    }
    size_t offset = static_cast<size_t>(end - id) + 1;
    offset = (offset + 3) & ~static_cast<size_t>(3);
    if (offset >= cb) {
        return false;
    }
    dllName.assign(reinterpret_cast<const char *>(name), static_cast<size_t>(end - name));
    inner.assign(id + offset, id + cb);
    return true;
}

HRESULT StoreEntryId::WrapToBuffer(const std::string &dllName, ULONG cb, const ENTRYID *id, ULONG *cbOut,
                                   LPENTRYID *out)
{
    if (!cbOut || !out) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *cbOut = 0;
    *out = nullptr;
    if (!id || cb == 0 || dllName.empty()) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const std::vector<BYTE> wrapped = Wrap(dllName, reinterpret_cast<const BYTE *>(id), cb);
    void *buffer = nullptr;
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(wrapped.size()), &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(buffer, wrapped.data(), wrapped.size());
    *cbOut = static_cast<ULONG>(wrapped.size());
    *out = static_cast<LPENTRYID>(buffer);
    return S_OK;
}

}  // namespace KvxMapi::Support
