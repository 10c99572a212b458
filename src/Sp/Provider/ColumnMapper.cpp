#include "Provider/ColumnMapper.h"

#include <mapicode.h>
#include <mapitags.h>

#include <array>
#include <atomic>
#include <list>
#include <memory>

#include "Logging/TraceVarArgs.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"

#ifndef PR_LONGTERM_ENTRYID_FROM_TABLE
#define PR_LONGTERM_ENTRYID_FROM_TABLE PROP_TAG(PT_BINARY, 0x6670)
#endif
#ifndef PR_IPM_FAVORITES_ENTRYID
#define PR_IPM_FAVORITES_ENTRYID PROP_TAG(PT_BINARY, 0x6630)
#endif
#ifndef PR_SOURCE_KEY
#define PR_SOURCE_KEY PROP_TAG(PT_BINARY, 0x65E0)
#endif
#ifndef PR_MESSAGE_CODEPAGE
#define PR_MESSAGE_CODEPAGE PROP_TAG(PT_LONG, 0x3FFD)
#endif
#ifndef PR_INTERNET_CPID
#define PR_INTERNET_CPID PROP_TAG(PT_LONG, 0x3FDE)
#endif

namespace Korvex::Store {

using Mapi::NamedProps;

// The five pairs of one named-property table: the id asked for and the id answered from.
struct ColumnMapper::Map {
    std::array<std::pair<ULONG, ULONG>, 5> ids;
};

namespace {

const wchar_t kSource[] = L"src\\Sp\\Provider\\ColumnMapper.cpp";

Util::CriticalSection &MapsLock()
{
    static Util::CriticalSection lock;
    return lock;
}
// Built maps, never removed, so a handle's pointer stays valid for the process.
std::list<ColumnMapper::Map> &Maps()
{
    static std::list<ColumnMapper::Map> maps;
    return maps;
}
// The map last bound, published complete (release) for the lock-free fast path (acquire).
std::atomic<const ColumnMapper::Map *> g_lastMap{nullptr};

ColumnMapper::Map BuildMap(const NamedProps *names)
{
    const ULONG modTime = NAMED_PROP(NamedProps::PR_KORVEX_LAST_MODIFICATION_TIME, PT_SYSTIME, names);
    const ULONG favourites = NAMED_PROP(NamedProps::PR_KORVEX_FAVORITES_FOLDER_ENTRYID, PT_BINARY, names);
    const std::pair<ULONG, ULONG> rows[] = {
        {PR_LAST_MODIFICATION_TIME, modTime},         {PR_SOURCE_KEY, PR_ENTRYID},
        {PR_LONGTERM_ENTRYID_FROM_TABLE, PR_ENTRYID}, {PR_IPM_FAVORITES_ENTRYID, favourites},
        {PR_MESSAGE_CODEPAGE, PR_INTERNET_CPID},
    };
    ColumnMapper::Map map{};
    for (size_t i = 0; i < map.ids.size(); ++i) {
        map.ids[i] = {PROP_ID(rows[i].first), PROP_ID(rows[i].second)};
    }
    return map;
}

bool SameMap(const ColumnMapper::Map &a, const ColumnMapper::Map &b)
{
    return a.ids == b.ids;
}

// True when the tree goes deeper than the limit; stops looking at the limit.
bool TooDeep(const SRestriction *restriction, ULONG depth)
{
    if (!restriction) {
        return false;
    }
    if (depth > ColumnMapper::kMaxRestrictionDepth) {
        return true;
    }
    switch (restriction->rt) {
        case RES_AND:
        case RES_OR:
            for (ULONG i = 0; i < restriction->res.resAnd.cRes; ++i) {
                if (restriction->res.resAnd.lpRes && TooDeep(&restriction->res.resAnd.lpRes[i], depth + 1)) {
                    return true;
                }
            }
            return false;
        case RES_NOT:
            return TooDeep(restriction->res.resNot.lpRes, depth + 1);
        case RES_SUBRESTRICTION:
            return TooDeep(restriction->res.resSub.lpRes, depth + 1);
        default:
            return false;
    }
}

// The rule for a returned value: an error keeps the error type under the requested id.
void RestoreValue(SPropValue &value, ULONG requested)
{
    if (PROP_TYPE(value.ulPropTag) == PT_ERROR) {
        value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(requested));
    } else {
        value.ulPropTag = requested;
    }
}

}  // namespace

HRESULT ColumnMapper::InitColumnMapper(const NamedProps *names)
{
    if (!names) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource, L"Korvex::Store::ColumnMapper::InitColumnMapper",
                     __LINE__, false)(L"No named props");
        return S_OK;
    }
    Map wanted = BuildMap(names);
    const Map *last = g_lastMap.load(std::memory_order_acquire);
    if (last && SameMap(*last, wanted)) {
        m_map = last;
        return S_OK;
    }
    Util::AutoCriticalSection guard(MapsLock());
    const Map *found = nullptr;
    for (const Map &map : Maps()) {
        if (SameMap(map, wanted)) {
            found = &map;
            break;
        }
    }
    if (!found) {
        Maps().push_back(wanted);
        found = &Maps().back();
    }
    g_lastMap.store(found, std::memory_order_release);
    m_map = found;
    return S_OK;
}

ULONG ColumnMapper::MappedId(ULONG propId) const
{
    if (m_map) {
        for (const auto &pair : m_map->ids) {
            if (pair.first == propId) {
                return pair.second;
            }
        }
    }
    return propId;
}

bool ColumnMapper::Rewrite(ULONG &tag, ULONG_PTR position, MappingList &list) const
{
    const ULONG id = PROP_ID(tag);
    for (const auto &pair : m_map->ids) {
        if (pair.first == id) {
            list.emplace_back(position, tag);
            tag = (pair.second << 16) | PROP_TYPE(tag);
            return true;
        }
    }
    return false;
}

HRESULT ColumnMapper::MapColumns(SPropTagArray *tags, MappingList **out) const
{
    if (!m_map) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (!tags) {
        return E_INVALIDARG;
    }
    auto list = std::make_unique<MappingList>();
    for (ULONG i = 0; i < tags->cValues; ++i) {
        Rewrite(tags->aulPropTag[i], i, *list);
    }
    if (out) {
        *out = list.release();
    }
    return S_OK;
}

HRESULT ColumnMapper::UnmapColumns(SPropTagArray *tags, const MappingList *list) const
{
    return UnmapProps(tags, 0, nullptr, list);
}

HRESULT ColumnMapper::UnmapProps(SPropTagArray *tags, ULONG count, SPropValue *values, const MappingList *list) const
{
    if (!m_map) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (!list) {
        return E_INVALIDARG;
    }
    for (const auto &[position, requested] : *list) {
        if (values && position < count) {
            RestoreValue(values[position], requested);
        }
        if (tags && position < tags->cValues) {
            tags->aulPropTag[position] = requested;
        }
    }
    return S_OK;
}

HRESULT ColumnMapper::MapSortOrder(SSortOrderSet *sortOrder, MappingList **out) const
{
    if (!m_map) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (!sortOrder || !out) {
        return E_INVALIDARG;
    }
    auto list = std::make_unique<MappingList>();
    for (ULONG i = 0; i < sortOrder->cSorts; ++i) {
        Rewrite(sortOrder->aSort[i].ulPropTag, i, *list);
    }
    *out = list.release();
    return S_OK;
}

HRESULT ColumnMapper::UnmapSortOrder(SSortOrderSet *sortOrder, const MappingList *list) const
{
    if (!m_map) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (!sortOrder || !list) {
        return E_INVALIDARG;
    }
    for (const auto &[position, requested] : *list) {
        if (position < sortOrder->cSorts) {
            sortOrder->aSort[position].ulPropTag = requested;
        }
    }
    return S_OK;
}

HRESULT ColumnMapper::UnmapRowSet(SRowSet *rows, const MappingList *list) const
{
    if (!m_map) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (!rows || !list || list->empty()) {
        return S_OK;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        SRow &row = rows->aRow[r];
        if (!row.lpProps) {
            continue;
        }
        for (const auto &[position, requested] : *list) {
            if (position < row.cValues) {
                RestoreValue(row.lpProps[position], requested);
            }
        }
    }
    return S_OK;
}

HRESULT ColumnMapper::MapTableColumns(IMAPITable *table, MappingList **list) const
{
    if (!m_map) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (!table || !list) {
        return E_INVALIDARG;
    }
    if (*list) {
        return S_OK;
    }
    SPropTagArray *columns = nullptr;
    if (SUCCEEDED(table->QueryColumns(0, &columns)) && columns) {
        if (SUCCEEDED(MapColumns(columns, list))) {
            table->SetColumns(columns, 0);
        }
        Mapi::Memory::FreeBuffer(columns);
    }
    return S_OK;
}

void ColumnMapper::WalkRestriction(SRestriction *restriction, MappingList &list) const
{
    if (!restriction) {
        return;
    }
    auto at = [](ULONG &tag) { return reinterpret_cast<ULONG_PTR>(&tag); };
    switch (restriction->rt) {
        case RES_AND:
        case RES_OR:
            for (ULONG i = 0; restriction->res.resAnd.lpRes && i < restriction->res.resAnd.cRes; ++i) {
                WalkRestriction(&restriction->res.resAnd.lpRes[i], list);
            }
            break;
        case RES_NOT:
            WalkRestriction(restriction->res.resNot.lpRes, list);
            break;
        case RES_SUBRESTRICTION:
            WalkRestriction(restriction->res.resSub.lpRes, list);
            break;
        case RES_CONTENT: {
            SContentRestriction &content = restriction->res.resContent;
            if (content.lpProp) {
                Rewrite(content.lpProp->ulPropTag, at(content.lpProp->ulPropTag), list);
            }
            Rewrite(content.ulPropTag, at(content.ulPropTag), list);
            break;
        }
        case RES_PROPERTY: {
            SPropertyRestriction &property = restriction->res.resProperty;
            if (property.lpProp) {
                Rewrite(property.lpProp->ulPropTag, at(property.lpProp->ulPropTag), list);
            }
            Rewrite(property.ulPropTag, at(property.ulPropTag), list);
            break;
        }
        case RES_COMPAREPROPS:
            Rewrite(restriction->res.resCompareProps.ulPropTag1, at(restriction->res.resCompareProps.ulPropTag1), list);
            Rewrite(restriction->res.resCompareProps.ulPropTag2, at(restriction->res.resCompareProps.ulPropTag2), list);
            break;
        case RES_BITMASK:
            Rewrite(restriction->res.resBitMask.ulPropTag, at(restriction->res.resBitMask.ulPropTag), list);
            break;
        case RES_SIZE:
            Rewrite(restriction->res.resSize.ulPropTag, at(restriction->res.resSize.ulPropTag), list);
            break;
        case RES_EXIST:
            Rewrite(restriction->res.resExist.ulPropTag, at(restriction->res.resExist.ulPropTag), list);
            break;
        default:
            // RES_COMMENT and above: left as given, sub-restrictions included.
            break;
    }
}

HRESULT ColumnMapper::MapRestriction(SRestriction *restriction, MappingList **out) const
{
    if (!m_map) {
        return MAPI_E_NOT_INITIALIZED;
    }
    if (!restriction) {
        return E_INVALIDARG;
    }
    if (TooDeep(restriction, 1)) {
        return MAPI_E_TOO_COMPLEX;
    }
    auto list = std::make_unique<MappingList>();
    WalkRestriction(restriction, *list);
    if (out) {
        *out = list.release();
    }
    return S_OK;
}

}  // namespace Korvex::Store
