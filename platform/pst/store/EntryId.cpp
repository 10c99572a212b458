#include "EntryId.h"

#include <mapicode.h>

#include <algorithm>
#include <cstring>

namespace KvxPst {

namespace {

constexpr size_t kFlags = 4;
constexpr size_t kUid = sizeof(MAPIUID);
constexpr size_t kReserved = 2;

}  // namespace

std::vector<BYTE> EntryId::Object(const MAPIUID &storeKey, ULONG nodeId)
{
    std::vector<BYTE> id(kObjectSize, 0);
    std::memcpy(id.data() + kFlags, &storeKey, kUid);
    std::memcpy(id.data() + kFlags + kUid, &nodeId, sizeof(nodeId));
    return id;
}

HRESULT EntryId::ParseObject(ULONG cb, const void *entryId, const MAPIUID &storeKey, ULONG &nodeId)
{
    if (cb != kObjectSize || !entryId) {
        return MAPI_E_INVALID_ENTRYID;
    }
    const auto *p = static_cast<const BYTE *>(entryId);
    if (std::memcmp(p + kFlags, &storeKey, kUid) != 0) {
        return MAPI_E_INVALID_ENTRYID;
    }
    std::memcpy(&nodeId, p + kFlags + kUid, sizeof(nodeId));
    return S_OK;
}

bool EntryId::SameObject(ULONG cb1, const void *id1, ULONG cb2, const void *id2)
{
    if (cb1 != cb2 || cb1 < kFlags || !id1 || !id2) {
        return false;
    }
    return std::memcmp(static_cast<const BYTE *>(id1) + kFlags, static_cast<const BYTE *>(id2) + kFlags,
                       cb1 - kFlags) == 0;
}

std::vector<BYTE> EntryId::Store(const MAPIUID &provider, const std::wstring &path)
{
    std::vector<BYTE> id(kFlags + kUid + kReserved + (path.size() + 1) * sizeof(wchar_t), 0);
    std::memcpy(id.data() + kFlags, &provider, kUid);
    std::memcpy(id.data() + kFlags + kUid + kReserved, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return id;
}

std::optional<std::wstring> EntryId::StorePath(ULONG cb, const void *entryId, const MAPIUID *provider)
{
    if (!entryId || cb < kFlags + kUid + kReserved + sizeof(wchar_t)) {
        return std::nullopt;
    }
    const auto *p = static_cast<const BYTE *>(entryId);
    size_t start = kFlags + kUid + kReserved;
    if (provider) {
        const auto *uid = reinterpret_cast<const BYTE *>(provider);
        const BYTE *hit = std::search(p, p + cb, uid, uid + kUid);
        if (hit == p + cb) {
            return std::nullopt;
        }
        start = static_cast<size_t>(hit - p) + kUid + kReserved;
    }
    std::wstring path;
    for (size_t at = start; at + 1 < cb; at += sizeof(wchar_t)) {
        wchar_t c;
        std::memcpy(&c, p + at, sizeof(c));
        if (c == 0) {
            return path.empty() ? std::nullopt : std::optional<std::wstring>(path);
        }
        path.push_back(c);
    }
    return std::nullopt;  // no terminator inside the entry id
}

}  // namespace KvxPst
