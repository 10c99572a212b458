#include "RestrictionCodec.h"

#include "PropCodec.h"
#include "StoreError.h"

#include "core/RestrictionEvaluator.h"

#include <mapicode.h>

#include <cstring>

namespace KvxPst {

namespace {

class Writer {
public:
    void U32(uint32_t v)
    {
        const auto *p = reinterpret_cast<const BYTE *>(&v);
        m_out.insert(m_out.end(), p, p + 4);
    }
    void Bytes(const std::vector<BYTE> &b)
    {
        U32(static_cast<uint32_t>(b.size()));
        m_out.insert(m_out.end(), b.begin(), b.end());
    }
    void Value(const SPropValue &v)
    {
        Cell cell;
        if (FAILED(PropCodec::Encode(v, cell))) {
            throw StoreError(MAPI_E_TOO_COMPLEX);
        }
        U32(v.ulPropTag);
        Bytes(PropCodec::Pack({{PROP_ID(v.ulPropTag), std::move(cell)}}));
    }
    void Put(const SRestriction &r, int depth)
    {
        if (depth > RestrictionCodec::kMaxDepth) {
            throw StoreError(MAPI_E_TOO_COMPLEX);
        }
        U32(r.rt);
        switch (r.rt) {
        case RES_AND:
        case RES_OR:
            U32(r.res.resAnd.cRes);
            for (ULONG i = 0; i < r.res.resAnd.cRes; ++i) {
                Put(r.res.resAnd.lpRes[i], depth + 1);
            }
            break;
        case RES_NOT: Put(*r.res.resNot.lpRes, depth + 1); break;
        case RES_CONTENT:
            U32(r.res.resContent.ulFuzzyLevel);
            U32(r.res.resContent.ulPropTag);
            Value(*r.res.resContent.lpProp);
            break;
        case RES_PROPERTY:
            U32(r.res.resProperty.relop);
            U32(r.res.resProperty.ulPropTag);
            Value(*r.res.resProperty.lpProp);
            break;
        case RES_COMPAREPROPS:
            U32(r.res.resCompareProps.relop);
            U32(r.res.resCompareProps.ulPropTag1);
            U32(r.res.resCompareProps.ulPropTag2);
            break;
        case RES_BITMASK:
            U32(r.res.resBitMask.relBMR);
            U32(r.res.resBitMask.ulPropTag);
            U32(r.res.resBitMask.ulMask);
            break;
        case RES_SIZE:
            U32(r.res.resSize.relop);
            U32(r.res.resSize.ulPropTag);
            U32(r.res.resSize.cb);
            break;
        case RES_EXIST: U32(r.res.resExist.ulPropTag); break;
        case RES_SUBRESTRICTION:
            U32(r.res.resSub.ulSubObject);
            Put(*r.res.resSub.lpRes, depth + 1);
            break;
        case RES_COMMENT:
            U32(r.res.resComment.cValues);
            for (ULONG i = 0; i < r.res.resComment.cValues; ++i) {
                Value(r.res.resComment.lpProp[i]);
            }
            U32(r.res.resComment.lpRes ? 1 : 0);
            if (r.res.resComment.lpRes) {
                Put(*r.res.resComment.lpRes, depth + 1);
            }
            break;
        default: throw StoreError(MAPI_E_TOO_COMPLEX);
        }
    }
    std::vector<BYTE> Take() { return std::move(m_out); }

private:
    std::vector<BYTE> m_out;
};

bool IsText(ULONG type) { return (type & ~MV_FLAG) == PT_UNICODE || (type & ~MV_FLAG) == PT_STRING8; }

// A tag whose text type follows the width asked for.
ULONG TextTag(ULONG tag, bool unicode)
{
    const ULONG type = PROP_TYPE(tag);
    if (!IsText(type)) {
        return tag;
    }
    return PROP_TAG((type & MV_FLAG) | (unicode ? PT_UNICODE : PT_STRING8), PROP_ID(tag));
}

class Reader {
public:
    Reader(std::span<const unsigned char> bytes, bool unicode, const KvxMapi::Allocators &alloc, void *root)
        : m_p(bytes.data()), m_end(bytes.data() + bytes.size()), m_unicode(unicode), m_alloc(alloc), m_root(root)
    {
    }
    bool AtEnd() const { return m_p == m_end; }

    uint32_t U32()
    {
        if (m_end - m_p < 4) {
            throw StoreError(MAPI_E_CORRUPT_DATA);
        }
        uint32_t v;
        std::memcpy(&v, m_p, 4);
        m_p += 4;
        return v;
    }
    // A count of items that each take at least minBytes.
    uint32_t Count(size_t minBytes)
    {
        const uint32_t n = U32();
        if (n > static_cast<size_t>(m_end - m_p) / minBytes) {
            throw StoreError(MAPI_E_CORRUPT_DATA);
        }
        return n;
    }
    template <class T>
    T *Array(ULONG n)
    {
        T *out = nullptr;
        if (FAILED(m_alloc.More(static_cast<ULONG>(sizeof(T) * (n ? n : 1)), m_root, out)) || !out) {
            throw StoreError(MAPI_E_NOT_ENOUGH_MEMORY);
        }
        std::memset(static_cast<void *>(out), 0, sizeof(T) * (n ? n : 1));
        return out;
    }
    void Value(SPropValue &out)
    {
        const ULONG tag = U32();
        const uint32_t cb = U32();
        if (static_cast<size_t>(m_end - m_p) < cb) {
            throw StoreError(MAPI_E_CORRUPT_DATA);
        }
        const auto list = PropCodec::Unpack({m_p, cb});
        m_p += cb;
        if (list.size() != 1 || list[0].first != PROP_ID(tag)) {
            throw StoreError(MAPI_E_CORRUPT_DATA);
        }
        const ULONG wanted = PROP_TYPE(TextTag(tag, m_unicode));
        if (FAILED(PropCodec::Decode(list[0].second, PROP_ID(tag), wanted, m_unicode, m_alloc, m_root, out))) {
            throw StoreError(MAPI_E_CORRUPT_DATA);
        }
    }
    void Get(SRestriction &r, int depth)
    {
        if (depth > RestrictionCodec::kMaxDepth) {
            throw StoreError(MAPI_E_CORRUPT_DATA);
        }
        r.rt = U32();
        switch (r.rt) {
        case RES_AND:
        case RES_OR: {
            const uint32_t n = Count(4);
            r.res.resAnd.cRes = n;
            r.res.resAnd.lpRes = Array<SRestriction>(n);
            for (uint32_t i = 0; i < n; ++i) {
                Get(r.res.resAnd.lpRes[i], depth + 1);
            }
            break;
        }
        case RES_NOT:
            r.res.resNot.lpRes = Array<SRestriction>(1);
            Get(*r.res.resNot.lpRes, depth + 1);
            break;
        case RES_CONTENT:
            r.res.resContent.ulFuzzyLevel = U32();
            r.res.resContent.ulPropTag = TextTag(U32(), m_unicode);
            r.res.resContent.lpProp = Array<SPropValue>(1);
            Value(*r.res.resContent.lpProp);
            break;
        case RES_PROPERTY:
            r.res.resProperty.relop = U32();
            r.res.resProperty.ulPropTag = TextTag(U32(), m_unicode);
            r.res.resProperty.lpProp = Array<SPropValue>(1);
            Value(*r.res.resProperty.lpProp);
            break;
        case RES_COMPAREPROPS:
            r.res.resCompareProps.relop = U32();
            r.res.resCompareProps.ulPropTag1 = TextTag(U32(), m_unicode);
            r.res.resCompareProps.ulPropTag2 = TextTag(U32(), m_unicode);
            break;
        case RES_BITMASK:
            r.res.resBitMask.relBMR = U32();
            r.res.resBitMask.ulPropTag = U32();
            r.res.resBitMask.ulMask = U32();
            break;
        case RES_SIZE:
            r.res.resSize.relop = U32();
            r.res.resSize.ulPropTag = TextTag(U32(), m_unicode);
            r.res.resSize.cb = U32();
            break;
        case RES_EXIST: r.res.resExist.ulPropTag = TextTag(U32(), m_unicode); break;
        case RES_SUBRESTRICTION:
            r.res.resSub.ulSubObject = U32();
            r.res.resSub.lpRes = Array<SRestriction>(1);
            Get(*r.res.resSub.lpRes, depth + 1);
            break;
        case RES_COMMENT: {
            const uint32_t n = Count(8);
            r.res.resComment.cValues = n;
            r.res.resComment.lpProp = n ? Array<SPropValue>(n) : nullptr;
            for (uint32_t i = 0; i < n; ++i) {
                Value(r.res.resComment.lpProp[i]);
            }
            if (U32()) {
                r.res.resComment.lpRes = Array<SRestriction>(1);
                Get(*r.res.resComment.lpRes, depth + 1);
            }
            break;
        }
        default: throw StoreError(MAPI_E_CORRUPT_DATA);
        }
    }

private:
    const BYTE *m_p;
    const BYTE *m_end;
    bool m_unicode;
    const KvxMapi::Allocators &m_alloc;
    void *m_root;
};

}  // namespace

std::vector<BYTE> RestrictionCodec::Encode(const SRestriction &res)
{
    Writer w;
    w.Put(res, 0);
    return w.Take();
}

LPSRestriction RestrictionCodec::Decode(std::span<const unsigned char> bytes, bool unicode,
                                        const KvxMapi::Allocators &alloc)
{
    LPSRestriction root = nullptr;
    if (FAILED(alloc.Allocate(sizeof(SRestriction), root)) || !root) {
        throw StoreError(MAPI_E_NOT_ENOUGH_MEMORY);
    }
    std::memset(root, 0, sizeof(SRestriction));
    try {
        Reader r(bytes, unicode, alloc, root);
        r.Get(*root, 0);
        if (!r.AtEnd() || FAILED(KvxMapi::RestrictionEvaluator::Validate(root))) {
            throw StoreError(MAPI_E_CORRUPT_DATA);
        }
    } catch (...) {
        alloc.free(root);
        throw;
    }
    return root;
}

}  // namespace KvxPst
