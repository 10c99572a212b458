#include "PropOps.h"

#include "TextFold.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace KvxMapi {

namespace {

enum class Kind { Fixed, String8, Unicode, Binary, Guid, None };

struct TypeInfo {
    ULONG type;
    Kind kind;
    ULONG elementSize;  // size of one element in a multi-valued array
    bool multiValueAllowed;
};

// One row per base type.
constexpr TypeInfo kTypes[] = {
    {PT_UNSPECIFIED, Kind::None, 0, false},
    {PT_NULL, Kind::None, 0, false},
    {PT_I2, Kind::Fixed, sizeof(short), true},
    {PT_LONG, Kind::Fixed, sizeof(LONG), true},
    {PT_R4, Kind::Fixed, sizeof(float), true},
    {PT_DOUBLE, Kind::Fixed, sizeof(double), true},
    {PT_CURRENCY, Kind::Fixed, sizeof(CURRENCY), true},
    {PT_APPTIME, Kind::Fixed, sizeof(double), true},
    {PT_ERROR, Kind::Fixed, sizeof(SCODE), false},
    {PT_BOOLEAN, Kind::Fixed, sizeof(unsigned short), false},
    {PT_OBJECT, Kind::Fixed, sizeof(LONG), false},
    {PT_I8, Kind::Fixed, sizeof(LARGE_INTEGER), true},
    {PT_STRING8, Kind::String8, sizeof(LPSTR), true},
    {PT_UNICODE, Kind::Unicode, sizeof(LPWSTR), true},
    {PT_SYSTIME, Kind::Fixed, sizeof(FILETIME), true},
    {PT_CLSID, Kind::Guid, sizeof(GUID), true},
    {PT_BINARY, Kind::Binary, sizeof(SBinary), true},
};

const TypeInfo *Info(ULONG type)
{
    const ULONG base = type & ~MV_FLAG;
    for (const auto &t : kTypes) {
        if (t.type == base) {
            if ((type & MV_FLAG) && !t.multiValueAllowed) {
                return nullptr;
            }
            return &t;
        }
    }
    return nullptr;
}

constexpr ULONG Align8(ULONG cb) { return (cb + 7u) & ~7u; }

ULONG StrBytesA(LPCSTR s) { return s ? static_cast<ULONG>(std::strlen(s) + 1) : 1; }
ULONG StrBytesW(LPCWSTR s) { return s ? static_cast<ULONG>((std::wcslen(s) + 1) * sizeof(WCHAR)) : sizeof(WCHAR); }

// Copies bytes into a bump region.
class Region {
public:
    explicit Region(BYTE *p) : m_p(p) {}
    void *Take(const void *src, ULONG cb)
    {
        void *dst = m_p;
        if (cb) {
            if (src) {
                std::memcpy(dst, src, cb);
            } else {
                std::memset(dst, 0, cb);
            }
        }
        m_p += Align8(cb);
        return dst;
    }

private:
    BYTE *m_p;
};

// Allocation strategy of a deep copy: a contiguous region or linked MAPI buffers.
class Sink {
public:
    explicit Sink(Region *region) : m_region(region) {}
    Sink(ALLOCATEMORE *more, void *parent) : m_more(more), m_parent(parent) {}
    SCODE Take(const void *src, ULONG cb, void *&out)
    {
        if (m_region) {
            out = m_region->Take(src, cb);
            return S_OK;
        }
        out = nullptr;
        SCODE sc = m_more(cb ? cb : 1, m_parent, &out);
        if (FAILED(sc) || !out) {
            return FAILED(sc) ? sc : MAPI_E_NOT_ENOUGH_MEMORY;
        }
        if (cb == 0) {
            return S_OK;
        }
        if (src) {
            std::memcpy(out, src, cb);
        } else {
            std::memset(out, 0, cb);
        }
        return S_OK;
    }

private:
    Region *m_region = nullptr;
    ALLOCATEMORE *m_more = nullptr;
    void *m_parent = nullptr;
};

template <class T>
SCODE TakeAs(Sink &sink, const void *src, ULONG cb, T *&out)
{
    void *p = nullptr;
    SCODE sc = sink.Take(src, cb, p);
    out = static_cast<T *>(p);
    return sc;
}

SCODE DeepCopy(SPropValue &dst, const SPropValue &src, Sink &sink)
{
    const ULONG type = PropOps::ValueType(src.ulPropTag);
    const TypeInfo *info = Info(type);
    if (!info) {
        return MAPI_E_INVALID_PARAMETER;
    }
    dst.ulPropTag = src.ulPropTag;
    dst.dwAlignPad = 0;
    dst.Value = src.Value;
    if (!(type & MV_FLAG)) {
        switch (info->kind) {
        case Kind::String8: {
            LPCSTR s = src.Value.lpszA ? src.Value.lpszA : "";
            return TakeAs(sink, s, StrBytesA(s), dst.Value.lpszA);
        }
        case Kind::Unicode: {
            LPCWSTR s = src.Value.lpszW ? src.Value.lpszW : L"";
            return TakeAs(sink, s, StrBytesW(s), dst.Value.lpszW);
        }
        case Kind::Binary:
            if (src.Value.bin.cb && !src.Value.bin.lpb) {
                return MAPI_E_INVALID_PARAMETER;
            }
            return TakeAs(sink, src.Value.bin.lpb, src.Value.bin.cb, dst.Value.bin.lpb);
        case Kind::Guid:
            if (!src.Value.lpguid) {
                return MAPI_E_INVALID_PARAMETER;
            }
            return TakeAs(sink, src.Value.lpguid, sizeof(GUID), dst.Value.lpguid);
        default:
            return S_OK;
        }
    }
    // Every multi-valued array has the layout { ULONG cValues; T *array; }.
    const ULONG n = src.Value.MVi.cValues;
    const void *array = src.Value.MVi.lpi;
    if (n && !array) {
        return MAPI_E_INVALID_PARAMETER;
    }
    void *copy = nullptr;
    SCODE sc = sink.Take(array, n * info->elementSize, copy);
    if (FAILED(sc)) {
        return sc;
    }
    dst.Value.MVi.lpi = static_cast<short *>(copy);
    for (ULONG i = 0; i < n; ++i) {
        switch (info->kind) {
        case Kind::String8: {
            LPSTR *items = static_cast<LPSTR *>(copy);
            LPCSTR s = items[i] ? items[i] : "";
            sc = TakeAs(sink, s, StrBytesA(s), items[i]);
            break;
        }
        case Kind::Unicode: {
            LPWSTR *items = static_cast<LPWSTR *>(copy);
            LPCWSTR s = items[i] ? items[i] : L"";
            sc = TakeAs(sink, s, StrBytesW(s), items[i]);
            break;
        }
        case Kind::Binary: {
            SBinary *items = static_cast<SBinary *>(copy);
            if (items[i].cb && !items[i].lpb) {
                return MAPI_E_INVALID_PARAMETER;
            }
            sc = TakeAs(sink, items[i].lpb, items[i].cb, items[i].lpb);
            break;
        }
        default:
            break;
        }
        if (FAILED(sc)) {
            return sc;
        }
    }
    return S_OK;
}

template <class T>
T *Rebase(T *p, const void *oldBase, const void *newBase)
{
    if (!p) {
        return p;
    }
    auto offset = reinterpret_cast<const BYTE *>(p) - static_cast<const BYTE *>(oldBase);
    return reinterpret_cast<T *>(const_cast<BYTE *>(static_cast<const BYTE *>(newBase)) + offset);
}

int CompareBytes(const BYTE *a, ULONG ca, const BYTE *b, ULONG cb)
{
    const ULONG n = ca < cb ? ca : cb;
    if (n) {
        int r = std::memcmp(a, b, n);
        if (r) {
            return r < 0 ? -1 : 1;
        }
    }
    return ca == cb ? 0 : (ca < cb ? -1 : 1);
}

template <class T>
int Order(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareSingle(const SPropValue &a, const SPropValue &b, ULONG type, bool ignoreCase)
{
    switch (type) {
    case PT_I2: return Order(a.Value.i, b.Value.i);
    case PT_LONG: return Order(a.Value.l, b.Value.l);
    case PT_OBJECT: return Order(a.Value.x, b.Value.x);
    case PT_ERROR: return Order(static_cast<ULONG>(a.Value.err), static_cast<ULONG>(b.Value.err));
    case PT_R4: return Order(a.Value.flt, b.Value.flt);
    case PT_DOUBLE: return Order(a.Value.dbl, b.Value.dbl);
    case PT_APPTIME: return Order(a.Value.at, b.Value.at);
    case PT_CURRENCY: return Order(a.Value.cur.int64, b.Value.cur.int64);
    case PT_I8: return Order(a.Value.li.QuadPart, b.Value.li.QuadPart);
    case PT_BOOLEAN: return Order(a.Value.b != 0, b.Value.b != 0);
    case PT_SYSTIME: {
        auto ta = (static_cast<ULONGLONG>(a.Value.ft.dwHighDateTime) << 32) | a.Value.ft.dwLowDateTime;
        auto tb = (static_cast<ULONGLONG>(b.Value.ft.dwHighDateTime) << 32) | b.Value.ft.dwLowDateTime;
        return Order(ta, tb);
    }
    case PT_CLSID:
        if (!a.Value.lpguid || !b.Value.lpguid) {
            return Order(a.Value.lpguid != nullptr, b.Value.lpguid != nullptr);
        }
        return CompareBytes(reinterpret_cast<const BYTE *>(a.Value.lpguid), sizeof(GUID),
                            reinterpret_cast<const BYTE *>(b.Value.lpguid), sizeof(GUID));
    case PT_BINARY:
        return CompareBytes(a.Value.bin.lpb, a.Value.bin.cb, b.Value.bin.lpb, b.Value.bin.cb);
    case PT_UNICODE:
        return TextFold::Compare(a.Value.lpszW ? a.Value.lpszW : L"", b.Value.lpszW ? b.Value.lpszW : L"",
                                 ignoreCase);
    case PT_STRING8:
        return TextFold::Compare(TextFold::Widen(a.Value.lpszA).c_str(),
                                 TextFold::Widen(b.Value.lpszA).c_str(), ignoreCase);
    default:
        return 0;
    }
}

}  // namespace

ULONG PropOps::ValueType(ULONG propTag)
{
    ULONG type = PROP_TYPE(propTag);
    if (type & MV_INSTANCE) {
        type &= ~MVI_FLAG;
    }
    return type;
}

bool PropOps::IsKnownType(ULONG type)
{
    if (type & MV_INSTANCE) {
        if (!(type & MV_FLAG)) {
            return false;
        }
        type &= ~MV_INSTANCE;
    }
    return Info(type) != nullptr;
}

SCODE PropOps::ExtraBytes(const SPropValue &value, ULONG &cb)
{
    cb = 0;
    const ULONG type = ValueType(value.ulPropTag);
    const TypeInfo *info = Info(type);
    if (!info) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (!(type & MV_FLAG)) {
        switch (info->kind) {
        case Kind::String8: cb = Align8(StrBytesA(value.Value.lpszA)); break;
        case Kind::Unicode: cb = Align8(StrBytesW(value.Value.lpszW)); break;
        case Kind::Binary: cb = Align8(value.Value.bin.cb); break;
        case Kind::Guid: cb = Align8(sizeof(GUID)); break;
        default: break;
        }
        return S_OK;
    }
    const ULONG n = value.Value.MVi.cValues;
    if (n && !value.Value.MVi.lpi) {
        return MAPI_E_INVALID_PARAMETER;
    }
    cb = Align8(n * info->elementSize);
    for (ULONG i = 0; i < n; ++i) {
        switch (info->kind) {
        case Kind::String8: cb += Align8(StrBytesA(value.Value.MVszA.lppszA[i])); break;
        case Kind::Unicode: cb += Align8(StrBytesW(value.Value.MVszW.lppszW[i])); break;
        case Kind::Binary: cb += Align8(value.Value.MVbin.lpbin[i].cb); break;
        default: break;
        }
    }
    return S_OK;
}

SCODE PropOps::CountProps(ULONG count, const SPropValue *props, ULONG &cb)
{
    cb = 0;
    if (count && !props) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ULONG total = Align8(count * sizeof(SPropValue));
    for (ULONG i = 0; i < count; ++i) {
        ULONG extra = 0;
        SCODE sc = ExtraBytes(props[i], extra);
        if (FAILED(sc)) {
            return sc;
        }
        total += extra;
    }
    cb = total;
    return S_OK;
}

SCODE PropOps::CopyProps(ULONG count, const SPropValue *props, void *dst, ULONG &cb)
{
    cb = 0;
    if (!dst || (count && !props)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    auto *out = static_cast<SPropValue *>(dst);
    Region region(static_cast<BYTE *>(dst) + Align8(count * sizeof(SPropValue)));
    Sink sink(&region);
    for (ULONG i = 0; i < count; ++i) {
        SCODE sc = DeepCopy(out[i], props[i], sink);
        if (FAILED(sc)) {
            return sc;
        }
    }
    return CountProps(count, props, cb);
}

SCODE PropOps::RelocProps(ULONG count, SPropValue *props, const void *oldBase, const void *newBase,
                          ULONG &cb)
{
    cb = 0;
    if (count && (!props || !oldBase || !newBase)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < count; ++i) {
        SPropValue &v = props[i];
        const ULONG type = ValueType(v.ulPropTag);
        const TypeInfo *info = Info(type);
        if (!info) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (!(type & MV_FLAG)) {
            switch (info->kind) {
            case Kind::String8: v.Value.lpszA = Rebase(v.Value.lpszA, oldBase, newBase); break;
            case Kind::Unicode: v.Value.lpszW = Rebase(v.Value.lpszW, oldBase, newBase); break;
            case Kind::Binary: v.Value.bin.lpb = Rebase(v.Value.bin.lpb, oldBase, newBase); break;
            case Kind::Guid: v.Value.lpguid = Rebase(v.Value.lpguid, oldBase, newBase); break;
            default: break;
            }
            continue;
        }
        v.Value.MVi.lpi = Rebase(v.Value.MVi.lpi, oldBase, newBase);
        for (ULONG j = 0; j < v.Value.MVi.cValues; ++j) {
            switch (info->kind) {
            case Kind::String8:
                v.Value.MVszA.lppszA[j] = Rebase(v.Value.MVszA.lppszA[j], oldBase, newBase);
                break;
            case Kind::Unicode:
                v.Value.MVszW.lppszW[j] = Rebase(v.Value.MVszW.lppszW[j], oldBase, newBase);
                break;
            case Kind::Binary:
                v.Value.MVbin.lpbin[j].lpb = Rebase(v.Value.MVbin.lpbin[j].lpb, oldBase, newBase);
                break;
            default:
                break;
            }
        }
    }
    // Sizes are read at the new place, where the data now is.
    return CountProps(count, props, cb);
}

SCODE PropOps::CopyMore(SPropValue &dst, const SPropValue &src, ALLOCATEMORE *allocateMore,
                        void *parent)
{
    if (!allocateMore || !parent) {
        return MAPI_E_INVALID_PARAMETER;
    }
    Sink sink(allocateMore, parent);
    SPropValue tmp{};
    SCODE sc = DeepCopy(tmp, src, sink);
    if (SUCCEEDED(sc)) {
        dst = tmp;
    }
    return sc;
}

ULONG PropOps::ValueSize(const SPropValue &value)
{
    const ULONG type = ValueType(value.ulPropTag);
    const TypeInfo *info = Info(type);
    if (!info) {
        return 0;
    }
    if (!(type & MV_FLAG)) {
        switch (info->kind) {
        case Kind::String8: return StrBytesA(value.Value.lpszA);
        case Kind::Unicode: return StrBytesW(value.Value.lpszW);
        case Kind::Binary: return value.Value.bin.cb;
        default: return info->elementSize;
        }
    }
    ULONG total = 0;
    for (ULONG i = 0; i < value.Value.MVi.cValues; ++i) {
        switch (info->kind) {
        case Kind::String8: total += StrBytesA(value.Value.MVszA.lppszA[i]); break;
        case Kind::Unicode: total += StrBytesW(value.Value.MVszW.lppszW[i]); break;
        case Kind::Binary: total += value.Value.MVbin.lpbin[i].cb; break;
        default: total += info->elementSize; break;
        }
    }
    return total;
}

ULONG PropOps::ElementCount(const SPropValue &mv) { return mv.Value.MVi.cValues; }

SPropValue PropOps::Element(const SPropValue &mv, ULONG i)
{
    const ULONG type = ValueType(mv.ulPropTag) & ~MV_FLAG;
    SPropValue v{};
    v.ulPropTag = PROP_TAG(type, PROP_ID(mv.ulPropTag));
    switch (type) {
    case PT_I2: v.Value.i = mv.Value.MVi.lpi[i]; break;
    case PT_LONG: v.Value.l = mv.Value.MVl.lpl[i]; break;
    case PT_R4: v.Value.flt = mv.Value.MVflt.lpflt[i]; break;
    case PT_DOUBLE: v.Value.dbl = mv.Value.MVdbl.lpdbl[i]; break;
    case PT_CURRENCY: v.Value.cur = mv.Value.MVcur.lpcur[i]; break;
    case PT_APPTIME: v.Value.at = mv.Value.MVat.lpat[i]; break;
    case PT_SYSTIME: v.Value.ft = mv.Value.MVft.lpft[i]; break;
    case PT_STRING8: v.Value.lpszA = mv.Value.MVszA.lppszA[i]; break;
    case PT_UNICODE: v.Value.lpszW = mv.Value.MVszW.lppszW[i]; break;
    case PT_BINARY: v.Value.bin = mv.Value.MVbin.lpbin[i]; break;
    case PT_CLSID: v.Value.lpguid = &mv.Value.MVguid.lpguid[i]; break;
    case PT_I8: v.Value.li = mv.Value.MVli.lpli[i]; break;
    default: break;
    }
    return v;
}

int PropOps::Compare(const SPropValue &a, const SPropValue &b, bool ignoreCase)
{
    const ULONG ta = ValueType(a.ulPropTag);
    const ULONG tb = ValueType(b.ulPropTag);
    if (ta != tb) {
        return Order(ta, tb);
    }
    if (!(ta & MV_FLAG)) {
        return CompareSingle(a, b, ta, ignoreCase);
    }
    const ULONG na = a.Value.MVi.cValues;
    const ULONG nb = b.Value.MVi.cValues;
    for (ULONG i = 0; i < na && i < nb; ++i) {
        int r = CompareSingle(Element(a, i), Element(b, i), ta & ~MV_FLAG, ignoreCase);
        if (r) {
            return r;
        }
    }
    return Order(na, nb);
}

bool PropOps::Relate(int order, ULONG relop)
{
    switch (relop) {
    case RELOP_LT: return order < 0;
    case RELOP_LE: return order <= 0;
    case RELOP_GT: return order > 0;
    case RELOP_GE: return order >= 0;
    case RELOP_EQ: return order == 0;
    case RELOP_NE: return order != 0;
    default: return false;
    }
}

bool PropOps::Contains(const SPropValue &value, const SPropValue &pattern, ULONG fuzzyLevel)
{
    const ULONG tv = ValueType(value.ulPropTag);
    const ULONG tp = ValueType(pattern.ulPropTag);
    const ULONG match = fuzzyLevel & 0xFFFF;
    if (tv == PT_BINARY && tp == PT_BINARY) {
        const SBinary &v = value.Value.bin;
        const SBinary &p = pattern.Value.bin;
        if (match == FL_FULLSTRING) {
            return CompareBytes(v.lpb, v.cb, p.lpb, p.cb) == 0;
        }
        if (p.cb > v.cb) {
            return false;
        }
        if (match == FL_PREFIX) {
            return p.cb == 0 || std::memcmp(v.lpb, p.lpb, p.cb) == 0;
        }
        for (ULONG i = 0; i + p.cb <= v.cb; ++i) {
            if (p.cb == 0 || std::memcmp(v.lpb + i, p.lpb, p.cb) == 0) {
                return true;
            }
        }
        return false;
    }
    auto text = [](const SPropValue &v, ULONG t, std::wstring &tmp) -> const wchar_t * {
        if (t == PT_UNICODE) {
            return v.Value.lpszW ? v.Value.lpszW : L"";
        }
        tmp = TextFold::Widen(v.Value.lpszA);
        return tmp.c_str();
    };
    if ((tv != PT_UNICODE && tv != PT_STRING8) || (tp != PT_UNICODE && tp != PT_STRING8)) {
        return false;
    }
    std::wstring tmpV, tmpP;
    return TextFold::Match(text(value, tv, tmpV), text(pattern, tp, tmpP), fuzzyLevel);
}

}  // namespace KvxMapi
