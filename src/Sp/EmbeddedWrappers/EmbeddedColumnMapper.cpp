#include "EmbeddedWrappers/EmbeddedColumnMapper.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "Logging/TraceVarArgs.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/Memory.h"

namespace Korvex::Store {

using Mapi::Memory;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\EmbeddedWrappers\\EmbeddedColumnMapper.cpp";
constexpr ULONG kLongTermEntryIdFromTable = PROP_TAG(PT_BINARY, 0x6670);
constexpr ULONG kKeyOffset = 4;
constexpr ULONG kNodeOffset = 20;
// The module name MAPI routes a wrapped store entry id to.
constexpr char kProviderDll[] = "KVXSTORE.DLL";

struct MapRow {
    ULONG tag;
    ULONG rule;
};

constexpr MapRow kMapRows[] = {
    {PR_ENTRYID, EmbeddedColumnMapper::RuleEntryId},
    {PR_PARENT_ENTRYID, EmbeddedColumnMapper::RuleEntryId},
    {kLongTermEntryIdFromTable, EmbeddedColumnMapper::RuleEntryId},
    {PR_MDB_PROVIDER, EmbeddedColumnMapper::RuleProvider},
    {PR_RECORD_KEY, EmbeddedColumnMapper::RuleRecordKey},
    {PR_STORE_RECORD_KEY, EmbeddedColumnMapper::RuleStoreKey},
    {PR_MAPPING_SIGNATURE, EmbeddedColumnMapper::RuleStoreKey},
    {PR_STORE_ENTRYID, EmbeddedColumnMapper::RuleStoreEntryId},
    {PR_OBJECT_TYPE, EmbeddedColumnMapper::RuleObjectType},
    {PR_FOLDER_TYPE, EmbeddedColumnMapper::RuleFolderType},
};

TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, function, line, false);
}

bool IsEntryIdTag(ULONG tag)
{
    USHORT id = PROP_ID(tag);
    return id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_PARENT_ENTRYID) || id == PROP_ID(kLongTermEntryIdFromTable);
}

BYTE *AlignUp16(BYTE *at)
{
    return reinterpret_cast<BYTE *>((reinterpret_cast<std::uintptr_t>(at) + 15) & ~static_cast<std::uintptr_t>(15));
}

// The entry-id values of a restriction, inward or outward, by the callback.
template <class Fn>
HRESULT WalkRestrictionValues(SRestriction *restriction, Fn &&fn)
{
    if (!restriction) {
        return S_OK;
    }
    switch (restriction->rt) {
    case RES_AND:
    case RES_OR:
        for (ULONG i = 0; i < restriction->res.resAnd.cRes; ++i) {
            HRESULT hr = WalkRestrictionValues(&restriction->res.resAnd.lpRes[i], fn);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    case RES_NOT:
        return WalkRestrictionValues(restriction->res.resNot.lpRes, fn);
    case RES_SUBRESTRICTION:
        return WalkRestrictionValues(restriction->res.resSub.lpRes, fn);
    case RES_CONTENT:
        return restriction->res.resContent.lpProp ? fn(*restriction->res.resContent.lpProp) : S_OK;
    case RES_PROPERTY:
        return restriction->res.resProperty.lpProp ? fn(*restriction->res.resProperty.lpProp) : S_OK;
    default:
        return S_OK;
    }
}

}  // namespace

const MAPIUID EmbeddedColumnMapper::kEmbeddedProvider = {
    {0xBE, 0x4A, 0x31, 0x10, 0x2A, 0x0B, 0xDC, 0x46, 0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB}};
const MAPIUID EmbeddedColumnMapper::kPstProvider = {
    {0x4E, 0x49, 0x54, 0x41, 0xF9, 0xBF, 0xB8, 0x01, 0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00}};

EmbeddedColumnMapper::EmbeddedColumnMapper(ULONG rootNodeId, const BYTE (&storeEntryId)[kStoreEntryIdSize],
                                           const MAPIUID &key)
    : m_rootNodeId(rootNodeId), m_key(key)
{
    std::memcpy(m_storeEntryId, storeEntryId, kStoreEntryIdSize);
    for (const MapRow &row : kMapRows) {
        m_map.emplace(PROP_ID(row.tag), row.rule);
    }
}

bool EmbeddedColumnMapper::RuleOf(ULONG tag, ULONG &rule) const
{
    auto found = m_map.find(PROP_ID(tag));
    if (found == m_map.end()) {
        return false;
    }
    rule = found->second;
    return true;
}

HRESULT EmbeddedColumnMapper::MapEntryId(const MAPIUID &key, ULONG cb, BYTE *entryId)
{
    if (cb != kEntryIdSize || !entryId) {
        ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::MapEntryId", __LINE__)(
            L"MapEntryId() failed, hr=0x%x, cbEntryID=%d", static_cast<unsigned>(MAPI_E_INVALID_ENTRYID),
            static_cast<int>(cb));
        return MAPI_E_INVALID_ENTRYID;
    }
    std::memcpy(entryId + kKeyOffset, &key, sizeof(MAPIUID));
    return S_OK;
}

HRESULT EmbeddedColumnMapper::MapEntryId(const MAPIUID &key, ULONG cb, const BYTE *entryId, ULONG *cbOut,
                                         LPENTRYID *out)
{
    if (cbOut) {
        *cbOut = 0;
    }
    if (out) {
        *out = nullptr;
    }
    if (!cbOut || !out) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (cb != kEntryIdSize || !entryId) {
        ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::MapEntryId", __LINE__)(
            L"MapEntryId() failed, hr=0x%x, cbEntryID=%d", static_cast<unsigned>(MAPI_E_INVALID_ENTRYID),
            static_cast<int>(cb));
        return MAPI_E_INVALID_ENTRYID;
    }
    void *copy = nullptr;
    HRESULT hr = Memory::AllocateBuffer(kEntryIdSize, &copy);
    if (FAILED(hr) || !copy) {
        return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(copy, entryId, kEntryIdSize);
    std::memcpy(static_cast<BYTE *>(copy) + kKeyOffset, &key, sizeof(MAPIUID));
    *cbOut = kEntryIdSize;
    *out = static_cast<LPENTRYID>(copy);
    return S_OK;
}

HRESULT EmbeddedColumnMapper::MapEntryIdList(const MAPIUID &key, const ENTRYLIST *list, LPENTRYLIST *out)
{
    if (!out) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *out = nullptr;
    if (!list || (list->cValues && !list->lpbin)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const ULONG count = list->cValues;
    // 48 bytes an entry and 24 more: a count this large cannot be held in one buffer.
    if (count > (std::numeric_limits<ULONG>::max() - 24) / 48) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    const ULONG size = 48 * count + 24;
    void *buffer = nullptr;
    HRESULT hr = Memory::AllocateBuffer(size, &buffer);
    if (FAILED(hr) || !buffer) {
        return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    std::memset(buffer, 0, size);
    BYTE *start = static_cast<BYTE *>(buffer);
    BYTE *end = start + size;
    auto *header = static_cast<ENTRYLIST *>(buffer);
    auto *bins = reinterpret_cast<SBinary *>(AlignUp16(start + sizeof(ENTRYLIST)));
    BYTE *next = reinterpret_cast<BYTE *>(bins + count);
    hr = S_OK;
    if (next > end) {
        ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::MapEntryIdList", __LINE__)(
            L"MapEntryIdList() miscalculated required buffer size");
        hr = E_FAIL;
    }
    header->cValues = count;
    header->lpbin = bins;
    for (ULONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        const SBinary &entry = list->lpbin[i];
        if (entry.cb == 0) {
            continue;
        }
        if (entry.cb != kEntryIdSize || !entry.lpb) {
            ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::MapEntryIdList", __LINE__)(
                L"MapEntryIdList() failed, hr=0x%x, cbEntryID=%d", static_cast<unsigned>(MAPI_E_INVALID_ENTRYID),
                static_cast<int>(entry.cb));
            hr = MAPI_E_INVALID_ENTRYID;
            break;
        }
        BYTE *at = AlignUp16(next);
        if (at + kEntryIdSize > end) {
            ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::MapEntryIdList", __LINE__)(
                L"MapEntryIdList() miscalculated required buffer size");
            hr = E_FAIL;
            break;
        }
        std::memcpy(at, entry.lpb, kEntryIdSize);
        std::memcpy(at + kKeyOffset, &key, sizeof(MAPIUID));
        bins[i].cb = kEntryIdSize;
        bins[i].lpb = at;
        next = at + kEntryIdSize;
    }
    if (FAILED(hr)) {
        Memory::FreeBuffer(buffer);
        return hr;
    }
    *out = header;
    return S_OK;
}

HRESULT EmbeddedColumnMapper::MapRestrictionEntryIds(const MAPIUID &key, SRestriction *restriction)
{
    return WalkRestrictionValues(restriction, [&key](SPropValue &value) -> HRESULT {
        if (PROP_TYPE(value.ulPropTag) != PT_BINARY || !IsEntryIdTag(value.ulPropTag)) {
            return S_OK;
        }
        return MapEntryId(key, value.Value.bin.cb, value.Value.bin.lpb);
    });
}

HRESULT EmbeddedColumnMapper::CopyAndMapRestrictionEntryIds(const MAPIUID &key, const SRestriction *restriction,
                                                            LPSRestriction *out)
{
    if (!out) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *out = nullptr;
    SRestriction *copy = nullptr;
    HRESULT hr = Mapi::CopySRestriction(const_cast<SRestriction *>(restriction), &copy);
    if (FAILED(hr)) {
        return hr;
    }
    hr = MapRestrictionEntryIds(key, copy);
    if (FAILED(hr)) {
        if (copy) {
            Memory::FreeBuffer(copy);
        }
        return hr;
    }
    *out = copy;
    return S_OK;
}

HRESULT EmbeddedColumnMapper::ApplyMap(LONG kind, SPropValue &value, void *base) const
{
    ULONG rule = 0;
    if (PROP_TYPE(value.ulPropTag) == PT_ERROR || !RuleOf(value.ulPropTag, rule)) {
        return S_OK;
    }
    // A value of a type the rule does not expect is left as it is.
    const bool binary = PROP_TYPE(value.ulPropTag) == PT_BINARY;
    const bool number = PROP_TYPE(value.ulPropTag) == PT_LONG;
    switch (rule) {
    case RuleEntryId:
        if (!binary) {
            return S_OK;
        }
        if (kind == KindStore) {
            if (PROP_ID(value.ulPropTag) == PROP_ID(PR_ENTRYID)) {
                return WrapStoreEntryIdInto(value, base);
            }
            value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(value.ulPropTag));
            value.Value.err = MAPI_E_NOT_FOUND;
            return S_OK;
        }
        if (value.Value.bin.cb != kEntryIdSize || !value.Value.bin.lpb) {
            ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::ApplyMap", __LINE__)(L"Invalid entryid cb=%d",
                                                                                static_cast<int>(value.Value.bin.cb));
            return MAPI_E_INVALID_ENTRYID;
        }
        std::memcpy(value.Value.bin.lpb + kKeyOffset, &m_key, sizeof(MAPIUID));
        // The root folder is its own parent.
        if (kind == KindRootFolder && value.ulPropTag == PR_PARENT_ENTRYID) {
            std::memcpy(value.Value.bin.lpb + kNodeOffset, &m_rootNodeId, sizeof(ULONG));
        }
        return S_OK;
    case RuleProvider:
        if (!binary) {
            return S_OK;
        }
        if (value.Value.bin.cb != sizeof(MAPIUID) || !value.Value.bin.lpb) {
            ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::ApplyMap", __LINE__)(L"Invalid PR_MDB_PROVIDER cb=%d",
                                                                                static_cast<int>(value.Value.bin.cb));
            return MAPI_E_INVALID_ENTRYID;
        }
        std::memcpy(value.Value.bin.lpb, &kEmbeddedProvider, sizeof(MAPIUID));
        return S_OK;
    case RuleRecordKey: {
        if (!binary || kind != KindStore) {
            return S_OK;
        }
        void *key = nullptr;
        HRESULT hr = Memory::AllocateMore(sizeof(MAPIUID), base, &key);
        if (FAILED(hr) || !key) {
            return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
        }
        std::memcpy(key, &m_key, sizeof(MAPIUID));
        value.Value.bin.cb = sizeof(MAPIUID);
        value.Value.bin.lpb = static_cast<BYTE *>(key);
        return S_OK;
    }
    case RuleStoreKey:
        if (!binary) {
            return S_OK;
        }
        if (value.Value.bin.cb != sizeof(MAPIUID) || !value.Value.bin.lpb) {
            ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::ApplyMap", __LINE__)(L"Invalid store record key cb=%d",
                                                                                static_cast<int>(value.Value.bin.cb));
            return MAPI_E_INVALID_ENTRYID;
        }
        std::memcpy(value.Value.bin.lpb, &m_key, sizeof(MAPIUID));
        return S_OK;
    case RuleStoreEntryId:
        return binary ? MapStoreEntryId(value, base) : S_OK;
    case RuleObjectType:
        if (number && kind == KindStore) {
            value.Value.l = MAPI_STORE;
        }
        return S_OK;
    case RuleFolderType:
        if (number && kind == KindRootFolder) {
            value.Value.l = FOLDER_ROOT;
        }
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT EmbeddedColumnMapper::ApplyMap(LONG kind, ULONG count, SPropValue *values) const
{
    if (count && !values) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < count; ++i) {
        HRESULT hr = ApplyMap(kind, values[i], values);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT EmbeddedColumnMapper::ApplyMap(SRowSet *rows, const MappingList *list) const
{
    if (!rows || !list || rows->cRows == 0 || list->empty()) {
        return S_OK;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        SRow &row = rows->aRow[r];
        for (const auto &pair : *list) {
            if (pair.first >= row.cValues || !row.lpProps) {
                ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::ApplyMap", __LINE__)(
                    L"Mapping index out of bounds: %d >= %d", static_cast<int>(pair.first),
                    static_cast<int>(row.cValues));
                return E_FAIL;
            }
            HRESULT hr = ApplyMap(KindTableRow, row.lpProps[pair.first], row.lpProps);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT EmbeddedColumnMapper::MapColumns(const SPropTagArray *columns, MappingList **out) const
{
    if (out) {
        *out = nullptr;
    }
    if (!columns) {
        return E_INVALIDARG;
    }
    auto *list = new MappingList;
    for (ULONG i = 0; i < columns->cValues; ++i) {
        ULONG rule = 0;
        if (RuleOf(columns->aulPropTag[i], rule)) {
            list->emplace_back(i, columns->aulPropTag[i]);
        }
    }
    if (out) {
        *out = list;
    } else {
        delete list;
    }
    return S_OK;
}

HRESULT EmbeddedColumnMapper::MapTableColumns(IMAPITable *table, MappingList **list) const
{
    if (!table || !list) {
        return E_INVALIDARG;
    }
    if (*list) {
        return S_OK;
    }
    LPSPropTagArray columns = nullptr;
    HRESULT hr = table->QueryColumns(0, &columns);
    if (SUCCEEDED(hr)) {
        hr = MapColumns(columns, list);
    }
    if (columns) {
        Memory::FreeBuffer(columns);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT EmbeddedColumnMapper::MapRestriction(SRestriction *restriction, void *base) const
{
    return WalkRestrictionValues(restriction,
                                 [this, base](SPropValue &value) { return ApplyMap(KindMessage, value, base); });
}

HRESULT EmbeddedColumnMapper::CopyAndMapRestriction(const SRestriction *restriction, LPSRestriction *out) const
{
    if (!out) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *out = nullptr;
    SRestriction *copy = nullptr;
    HRESULT hr = Mapi::CopySRestriction(const_cast<SRestriction *>(restriction), &copy);
    if (FAILED(hr)) {
        return hr;
    }
    hr = MapRestriction(copy, copy);
    if (FAILED(hr)) {
        if (copy) {
            Memory::FreeBuffer(copy);
        }
        return hr;
    }
    *out = copy;
    return S_OK;
}

HRESULT EmbeddedColumnMapper::GetProps(LONG kind, ULONG rootNodeId, ULONG supportMask,
                                       const BYTE (&storeEntryId)[kStoreEntryIdSize], const MAPIUID &key,
                                       IMAPIProp *inner, LPSPropTagArray tags, ULONG flags, ULONG *count,
                                       LPSPropValue *values)
{
    if (count) {
        *count = 0;
    }
    if (values) {
        *values = nullptr;
    }
    if (!count || !values) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (tags && tags->cValues == 1) {
        const ULONG tag = tags->aulPropTag[0];
        if (tag == PR_MAPPING_SIGNATURE || tag == PR_STORE_RECORD_KEY || tag == PR_STORE_SUPPORT_MASK ||
            tag == PR_MDB_PROVIDER) {
            void *buffer = nullptr;
            HRESULT hr = Memory::AllocateBuffer(sizeof(SPropValue), &buffer);
            if (FAILED(hr) || !buffer) {
                return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
            }
            auto *value = static_cast<SPropValue *>(buffer);
            std::memset(value, 0, sizeof(SPropValue));
            value->ulPropTag = tag;
            if (tag == PR_STORE_SUPPORT_MASK) {
                value->Value.l = static_cast<LONG>(supportMask);
            } else {
                void *bytes = nullptr;
                hr = Memory::AllocateMore(sizeof(MAPIUID), value, &bytes);
                if (FAILED(hr) || !bytes) {
                    Memory::FreeBuffer(value);
                    return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
                }
                std::memcpy(bytes, tag == PR_MDB_PROVIDER ? &kEmbeddedProvider : &key, sizeof(MAPIUID));
                value->Value.bin.cb = sizeof(MAPIUID);
                value->Value.bin.lpb = static_cast<BYTE *>(bytes);
            }
            *count = 1;
            *values = value;
            return S_OK;
        }
    }
    if (!inner) {
        return MAPI_E_INVALID_OBJECT;
    }
    HRESULT hr = inner->GetProps(tags, flags, count, values);
    if (FAILED(hr)) {
        return hr;
    }
    EmbeddedColumnMapper mapper(rootNodeId, storeEntryId, key);
    HRESULT mapped = mapper.ApplyMap(kind, *count, *values);
    if (FAILED(mapped)) {
        if (*values) {
            Memory::FreeBuffer(*values);
        }
        *values = nullptr;
        *count = 0;
        return mapped;
    }
    return hr;
}

HRESULT EmbeddedColumnMapper::WrapStoreEntryIdInto(SPropValue &value, void *base) const
{
    ULONG cb = 0;
    LPENTRYID wrapped = nullptr;
    HRESULT hr = WrapStoreEntryID(0, reinterpret_cast<LPTSTR>(const_cast<char *>(kProviderDll)), kStoreEntryIdSize,
                                  reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(m_storeEntryId)), &cb, &wrapped);
    if (FAILED(hr) || !wrapped) {
        return FAILED(hr) ? hr : MAPI_E_CALL_FAILED;
    }
    void *copy = nullptr;
    hr = Memory::AllocateMore(cb, base, &copy);
    if (SUCCEEDED(hr) && copy) {
        std::memcpy(copy, wrapped, cb);
        value.Value.bin.cb = cb;
        value.Value.bin.lpb = static_cast<BYTE *>(copy);
    } else if (SUCCEEDED(hr)) {
        hr = MAPI_E_NOT_ENOUGH_MEMORY;
    }
    MAPIFreeBuffer(wrapped);
    return hr;
}

HRESULT EmbeddedColumnMapper::MapStoreEntryId(SPropValue &value, void *base) const
{
    ULONG innerLength = 0;
    ENTRYID *inner = nullptr;
    HRESULT hr = Mapi::UnwrapStoreEntryID(&value, kPstProvider, innerLength, inner);
    if (FAILED(hr) || !inner) {
        ErrorLine(L"Korvex::Store::EmbeddedColumnMapper::ApplyMap", __LINE__)(L"Failed to unwrap store EID: hr=0x%x",
                                                                            static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_INVALID_ENTRYID;
    }
    if (innerLength > kStoreEntryIdSize) {
        BYTE *at = reinterpret_cast<BYTE *>(inner);
        std::memcpy(at, m_storeEntryId, kStoreEntryIdSize);
        value.Value.bin.cb = static_cast<ULONG>(at - value.Value.bin.lpb) + kStoreEntryIdSize;
        return S_OK;
    }
    return WrapStoreEntryIdInto(value, base);
}

}  // namespace Korvex::Store
