#include "PropStore.h"

#include "PropOps.h"
#include "TextFold.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxMapi {

namespace {

constexpr ULONG kFirstNamedId = 0x8000;
constexpr ULONG kLastNamedId = 0xFFFE;

bool IsString(ULONG type) { return (type & ~MV_FLAG) == PT_UNICODE || (type & ~MV_FLAG) == PT_STRING8; }

std::string Narrow(const wchar_t *w)
{
    if (!w || !*w) {
        return {};
    }
    int n = ::WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) {
        ::WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    }
    return s;
}

SPropValue ErrorValue(ULONG tag, SCODE sc)
{
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    v.Value.err = sc;
    return v;
}

}  // namespace

SCODE PropStore::Store(const SPropValue &v, Entry &e)
{
    ULONG cb = 0;
    SCODE sc = PropOps::CountProps(1, &v, cb);
    if (FAILED(sc)) {
        return sc;
    }
    auto data = std::make_unique<BYTE[]>(cb);
    sc = PropOps::CopyProps(1, &v, data.get(), cb);
    if (FAILED(sc)) {
        return sc;
    }
    e.data = std::move(data);
    e.value = reinterpret_cast<SPropValue *>(e.data.get());
    e.tag = v.ulPropTag;
    return S_OK;
}

const SPropValue *PropStore::Find(ULONG propTag) const
{
    auto it = m_props.find(PROP_ID(propTag));
    return it == m_props.end() ? nullptr : it->second.value;
}

std::vector<const SPropValue *> PropStore::All() const
{
    std::vector<const SPropValue *> out;
    for (const auto &[id, e] : m_props) {
        if (e.value) {
            out.push_back(e.value);
        }
    }
    return out;
}

void PropStore::Clear()
{
    m_props.clear();
    m_names.clear();
}

SCODE PropStore::Load(ULONG count, const SPropValue *values)
{
    for (ULONG i = 0; i < count; ++i) {
        Entry e;
        SCODE sc = Store(values[i], e);
        if (FAILED(sc)) {
            return sc;
        }
        e.access = IPROP_READWRITE | IPROP_CLEAN;
        m_props[PROP_ID(values[i].ulPropTag)] = std::move(e);
    }
    return S_OK;
}

// Copies a stored value into a returned array, converting string widths when asked.
SCODE PropStore::CopyOut(const SPropValue &stored, ULONG wantedTag, LPSPropValue dst, void *parent) const
{
    const ULONG have = PROP_TYPE(stored.ulPropTag);
    const ULONG want = PROP_TYPE(wantedTag);
    if (want == have || !IsString(have)) {
        return PropOps::CopyMore(*dst, stored, m_alloc.more, parent);
    }
    // Same id, other string width.
    const bool toWide = (want & ~MV_FLAG) == PT_UNICODE;
    SPropValue tmp = stored;
    tmp.ulPropTag = PROP_TAG(want, PROP_ID(stored.ulPropTag));
    if (!(have & MV_FLAG)) {
        std::wstring w;
        std::string a;
        if (toWide) {
            w = TextFold::Widen(stored.Value.lpszA);
            tmp.Value.lpszW = w.data();
        } else {
            a = Narrow(stored.Value.lpszW);
            tmp.Value.lpszA = a.data();
        }
        return PropOps::CopyMore(*dst, tmp, m_alloc.more, parent);
    }
    const ULONG n = stored.Value.MVszA.cValues;
    std::vector<std::wstring> ws(n);
    std::vector<std::string> as(n);
    std::vector<LPWSTR> wp(n);
    std::vector<LPSTR> ap(n);
    for (ULONG i = 0; i < n; ++i) {
        if (toWide) {
            ws[i] = TextFold::Widen(stored.Value.MVszA.lppszA[i]);
            wp[i] = ws[i].data();
        } else {
            as[i] = Narrow(stored.Value.MVszW.lppszW[i]);
            ap[i] = as[i].data();
        }
    }
    if (toWide) {
        tmp.Value.MVszW.lppszW = wp.data();
    } else {
        tmp.Value.MVszA.lppszA = ap.data();
    }
    return PropOps::CopyMore(*dst, tmp, m_alloc.more, parent);
}

SCODE PropStore::GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values) const
{
    if (!count || !values) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~(MAPI_UNICODE)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    *count = 0;
    *values = nullptr;
    const ULONG stringType = (flags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8;
    std::vector<ULONG> wanted;
    if (tags) {
        if (tags->cValues == 0) {
            return MAPI_E_INVALID_PARAMETER;
        }
        wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        for (const auto &[id, e] : m_props) {
            if (e.value) {
                ULONG t = e.tag;
                if (IsString(PROP_TYPE(t))) {
                    t = PROP_TAG(stringType | (PROP_TYPE(t) & MV_FLAG), id);
                }
                wanted.push_back(t);
            }
        }
    }
    LPSPropValue out = nullptr;
    SCODE sc = m_alloc.Allocate(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), out);
    if (FAILED(sc) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ScopedMapiBuffer<SPropValue> guard(m_alloc, out);
    bool errors = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        ULONG tag = wanted[i];
        const SPropValue *stored = Find(tag);
        ULONG want = PROP_TYPE(tag);
        if (stored && want == PT_UNSPECIFIED) {
            want = PROP_TYPE(stored->ulPropTag);
            if (IsString(want)) {
                want = stringType | (want & MV_FLAG);
            }
            tag = PROP_TAG(want, PROP_ID(tag));
        }
        const bool typeFits = stored && (PROP_TYPE(stored->ulPropTag) == want ||
                                         (IsString(want) && IsString(PROP_TYPE(stored->ulPropTag)) &&
                                          (want & MV_FLAG) == (PROP_TYPE(stored->ulPropTag) & MV_FLAG)));
        if (!typeFits) {
            out[i] = ErrorValue(tag, MAPI_E_NOT_FOUND);
            errors = true;
            continue;
        }
        sc = CopyOut(*stored, tag, &out[i], out);
        if (FAILED(sc)) {
            return sc;
        }
    }
    // Object markers answer with an error value.
    for (size_t i = 0; i < wanted.size(); ++i) {
        auto it = m_props.find(PROP_ID(wanted[i]));
        if (it != m_props.end() && !it->second.value) {
            out[i] = ErrorValue(wanted[i], MAPI_E_NO_SUPPORT);
            errors = true;
        }
    }
    *count = static_cast<ULONG>(wanted.size());
    *values = guard.Release();
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

SCODE PropStore::GetPropList(ULONG flags, LPSPropTagArray *tags) const
{
    if (!tags) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~MAPI_UNICODE) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    *tags = nullptr;
    LPSPropTagArray out = nullptr;
    if (FAILED(m_alloc.Allocate(CbNewSPropTagArray(m_props.size()), out)) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    out->cValues = 0;
    for (const auto &[id, e] : m_props) {
        ULONG t = e.tag;
        if (IsString(PROP_TYPE(t))) {
            t = PROP_TAG(((flags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8) | (PROP_TYPE(t) & MV_FLAG), id);
        }
        out->aulPropTag[out->cValues++] = t;
    }
    *tags = out;
    return S_OK;
}

SCODE PropStore::Problems(const std::vector<SPropProblem> &list, LPSPropProblemArray *out) const
{
    if (!out) {
        return S_OK;
    }
    *out = nullptr;
    if (list.empty()) {
        return S_OK;
    }
    LPSPropProblemArray arr = nullptr;
    if (FAILED(m_alloc.Allocate(CbNewSPropProblemArray(list.size()), arr)) || !arr) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    arr->cProblem = static_cast<ULONG>(list.size());
    std::memcpy(arr->aProblem, list.data(), list.size() * sizeof(SPropProblem));
    *out = arr;
    return S_OK;
}

SCODE PropStore::SetProps(ULONG count, const SPropValue *values, LPSPropProblemArray *problems)
{
    if (problems) {
        *problems = nullptr;
    }
    if (!values || count == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ReadOnly()) {
        return MAPI_E_NO_ACCESS;
    }
    std::vector<SPropProblem> list;
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue &v = values[i];
        const ULONG type = PROP_TYPE(v.ulPropTag);
        const ULONG id = PROP_ID(v.ulPropTag);
        if (type == PT_ERROR || type == PT_NULL) {
            continue;
        }
        if (id == PROP_ID_NULL || id == PROP_ID_INVALID) {
            return MAPI_E_INVALID_PARAMETER;
        }
        SCODE problem = S_OK;
        if (!PropOps::IsKnownType(type) || (type & MV_INSTANCE) || type == PT_UNSPECIFIED) {
            problem = MAPI_E_INVALID_TYPE;
        } else if (type == PT_OBJECT) {
            problem = MAPI_E_INVALID_TYPE;
        } else {
            auto it = m_props.find(id);
            if (it != m_props.end() && !(it->second.access & IPROP_READWRITE)) {
                problem = MAPI_E_NO_ACCESS;
            } else {
                Entry e;
                problem = Store(v, e);
                if (SUCCEEDED(problem)) {
                    e.access = IPROP_READWRITE | IPROP_DIRTY;
                    m_props[id] = std::move(e);
                }
            }
        }
        if (FAILED(problem)) {
            list.push_back({i, v.ulPropTag, problem});
        }
    }
    return Problems(list, problems);
}

SCODE PropStore::DeleteProps(const SPropTagArray *tags, LPSPropProblemArray *problems)
{
    if (problems) {
        *problems = nullptr;
    }
    if (!tags) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ReadOnly()) {
        return MAPI_E_NO_ACCESS;
    }
    std::vector<SPropProblem> list;
    for (ULONG i = 0; i < tags->cValues; ++i) {
        const ULONG tag = tags->aulPropTag[i];
        auto it = m_props.find(PROP_ID(tag));
        if (it == m_props.end()) {
            list.push_back({i, tag, MAPI_E_NOT_FOUND});
        } else if (!(it->second.access & IPROP_READWRITE)) {
            list.push_back({i, tag, MAPI_E_NO_ACCESS});
        } else {
            m_props.erase(it);
        }
    }
    return Problems(list, problems);
}

SCODE PropStore::GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags, LPSPropTagArray *tags)
{
    if (!tags || (count && !names)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~(MAPI_CREATE | MAPI_UNICODE)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    *tags = nullptr;
    const bool all = count == 0;
    const size_t n = all ? m_names.size() : count;
    LPSPropTagArray out = nullptr;
    if (FAILED(m_alloc.Allocate(CbNewSPropTagArray(n), out)) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    out->cValues = static_cast<ULONG>(n);
    bool errors = false;
    for (size_t i = 0; i < n; ++i) {
        if (all) {
            out->aulPropTag[i] = PROP_TAG(PT_UNSPECIFIED, kFirstNamedId + i);
            continue;
        }
        const MAPINAMEID *name = names[i];
        ULONG tag = PROP_TAG(PT_ERROR, 0);
        if (name && name->lpguid && (name->ulKind == MNID_ID || (name->ulKind == MNID_STRING && name->Kind.lpwstrName))) {
            for (size_t k = 0; k < m_names.size(); ++k) {
                const Name &known = m_names[k];
                if (known.kind == name->ulKind && IsEqualGUID(known.guid, *name->lpguid) &&
                    (name->ulKind == MNID_ID ? known.id == name->Kind.lID : known.text == name->Kind.lpwstrName)) {
                    tag = PROP_TAG(PT_UNSPECIFIED, kFirstNamedId + k);
                    break;
                }
            }
            if (PROP_TYPE(tag) == PT_ERROR && (flags & MAPI_CREATE) && !ReadOnly() &&
                kFirstNamedId + m_names.size() <= kLastNamedId) {
                Name added{*name->lpguid, name->ulKind, name->ulKind == MNID_ID ? name->Kind.lID : 0,
                           name->ulKind == MNID_STRING ? name->Kind.lpwstrName : L""};
                m_names.push_back(std::move(added));
                tag = PROP_TAG(PT_UNSPECIFIED, kFirstNamedId + m_names.size() - 1);
            }
        }
        if (PROP_TYPE(tag) == PT_ERROR) {
            errors = true;
        }
        out->aulPropTag[i] = tag;
    }
    *tags = out;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

SCODE PropStore::GetNamesFromIDs(LPSPropTagArray *tags, const GUID *propSet, ULONG flags, ULONG *count,
                                 LPMAPINAMEID **names) const
{
    if (!tags || !count || !names) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (flags & ~(MAPI_NO_STRINGS | MAPI_NO_IDS)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    *count = 0;
    *names = nullptr;
    std::vector<ULONG> ids;
    const bool all = *tags == nullptr;
    if (all) {
        for (size_t k = 0; k < m_names.size(); ++k) {
            const Name &nm = m_names[k];
            if ((propSet && !IsEqualGUID(*propSet, nm.guid)) || ((flags & MAPI_NO_STRINGS) && nm.kind == MNID_STRING) ||
                ((flags & MAPI_NO_IDS) && nm.kind == MNID_ID)) {
                continue;
            }
            ids.push_back(PROP_TAG(PT_UNSPECIFIED, kFirstNamedId + k));
        }
    } else {
        ids.assign((*tags)->aulPropTag, (*tags)->aulPropTag + (*tags)->cValues);
    }
    LPMAPINAMEID *out = nullptr;
    if (FAILED(m_alloc.Allocate(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (ids.empty() ? 1 : ids.size())), out)) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    ScopedMapiBuffer<LPMAPINAMEID> guard(m_alloc, out);
    bool errors = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        out[i] = nullptr;
        const ULONG id = PROP_ID(ids[i]);
        if (id < kFirstNamedId || id - kFirstNamedId >= m_names.size()) {
            errors = true;
            continue;
        }
        const Name &nm = m_names[id - kFirstNamedId];
        MAPINAMEID *entry = nullptr;
        GUID *guid = nullptr;
        if (FAILED(m_alloc.More(sizeof(MAPINAMEID), out, entry)) || FAILED(m_alloc.More(sizeof(GUID), out, guid))) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        *guid = nm.guid;
        entry->lpguid = guid;
        entry->ulKind = nm.kind;
        if (nm.kind == MNID_ID) {
            entry->Kind.lID = nm.id;
        } else {
            LPWSTR text = nullptr;
            const ULONG cb = static_cast<ULONG>((nm.text.size() + 1) * sizeof(WCHAR));
            if (FAILED(m_alloc.More(cb, out, text))) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            std::memcpy(text, nm.text.c_str(), cb);
            entry->Kind.lpwstrName = text;
        }
        out[i] = entry;
    }
    if (all) {
        LPSPropTagArray list = nullptr;
        if (FAILED(m_alloc.Allocate(CbNewSPropTagArray(ids.size()), list)) || !list) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        list->cValues = static_cast<ULONG>(ids.size());
        std::copy(ids.begin(), ids.end(), list->aulPropTag);
        *tags = list;
    }
    *count = static_cast<ULONG>(ids.size());
    *names = guard.Release();
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

SCODE PropStore::SetObjAccess(ULONG access)
{
    if (access != IPROP_READONLY && access != IPROP_READWRITE) {
        return MAPI_E_INVALID_PARAMETER;
    }
    m_objAccess = access;
    return S_OK;
}

SCODE PropStore::SetPropAccess(const SPropTagArray *tags, const ULONG *access)
{
    if (!tags || !access) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < tags->cValues; ++i) {
        const ULONG a = access[i];
        const ULONG rw = a & (IPROP_READONLY | IPROP_READWRITE);
        const ULONG state = a & (IPROP_CLEAN | IPROP_DIRTY);
        if ((rw != IPROP_READONLY && rw != IPROP_READWRITE) || (state != IPROP_CLEAN && state != IPROP_DIRTY) ||
            (a & ~(IPROP_READONLY | IPROP_READWRITE | IPROP_CLEAN | IPROP_DIRTY))) {
            return MAPI_E_INVALID_PARAMETER;
        }
    }
    for (ULONG i = 0; i < tags->cValues; ++i) {
        auto it = m_props.find(PROP_ID(tags->aulPropTag[i]));
        if (it != m_props.end()) {
            it->second.access = access[i];
        }
    }
    return S_OK;
}

SCODE PropStore::GetPropAccess(LPSPropTagArray *tags, ULONG **access) const
{
    if (!tags || !access) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *access = nullptr;
    const bool all = *tags == nullptr;
    std::vector<ULONG> list;
    if (all) {
        for (const auto &[id, e] : m_props) {
            list.push_back(e.tag);
        }
    } else {
        list.assign((*tags)->aulPropTag, (*tags)->aulPropTag + (*tags)->cValues);
    }
    ULONG *out = nullptr;
    if (FAILED(m_alloc.Allocate(static_cast<ULONG>(sizeof(ULONG) * (list.empty() ? 1 : list.size())), out)) || !out) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        auto it = m_props.find(PROP_ID(list[i]));
        out[i] = it == m_props.end() ? 0 : it->second.access;
    }
    if (all) {
        LPSPropTagArray arr = nullptr;
        if (FAILED(m_alloc.Allocate(CbNewSPropTagArray(list.size()), arr)) || !arr) {
            m_alloc.free(out);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        arr->cValues = static_cast<ULONG>(list.size());
        std::copy(list.begin(), list.end(), arr->aulPropTag);
        *tags = arr;
    }
    *access = out;
    return S_OK;
}

SCODE PropStore::AddObjProps(const SPropTagArray *tags, LPSPropProblemArray *problems)
{
    if (problems) {
        *problems = nullptr;
    }
    if (!tags) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (ReadOnly()) {
        return MAPI_E_NO_ACCESS;
    }
    std::vector<SPropProblem> list;
    for (ULONG i = 0; i < tags->cValues; ++i) {
        const ULONG tag = tags->aulPropTag[i];
        if (PROP_TYPE(tag) != PT_OBJECT) {
            list.push_back({i, tag, MAPI_E_INVALID_TYPE});
            continue;
        }
        Entry e;
        e.tag = tag;
        m_props[PROP_ID(tag)] = std::move(e);
    }
    return Problems(list, problems);
}

}  // namespace KvxMapi
