#include "RestrictionCopy.h"

#include "PropOps.h"

#include <mapicode.h>

namespace KvxMapi {

SCODE RestrictionCopy::Copy(const SRestriction &src, const Allocators &alloc, LPSRestriction *out)
{
    *out = nullptr;
    LPSRestriction root = nullptr;
    if (FAILED(alloc.Allocate(sizeof(SRestriction), root)) || !root) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    SCODE sc = CopyInto(src, *root, alloc, root);
    if (FAILED(sc)) {
        alloc.free(root);
        return sc;
    }
    *out = root;
    return S_OK;
}

SCODE RestrictionCopy::CopyValue(const SPropValue *src, LPSPropValue &dst, const Allocators &alloc, void *root)
{
    dst = nullptr;
    if (!src) {
        return S_OK;
    }
    if (FAILED(alloc.More(sizeof(SPropValue), root, dst))) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return PropOps::CopyMore(*dst, *src, alloc.more, root);
}

SCODE RestrictionCopy::CopyInto(const SRestriction &src, SRestriction &dst, const Allocators &alloc, void *root)
{
    dst = src;
    switch (src.rt) {
    case RES_AND:
    case RES_OR: {
        const ULONG n = src.res.resAnd.cRes;
        dst.res.resAnd.lpRes = nullptr;
        if (!n) {
            return S_OK;
        }
        LPSRestriction items = nullptr;
        if (FAILED(alloc.More(sizeof(SRestriction) * n, root, items))) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        for (ULONG i = 0; i < n; ++i) {
            SCODE sc = CopyInto(src.res.resAnd.lpRes[i], items[i], alloc, root);
            if (FAILED(sc)) {
                return sc;
            }
        }
        dst.res.resAnd.lpRes = items;
        return S_OK;
    }
    case RES_NOT:
    case RES_SUBRESTRICTION: {
        const SRestriction *inner = src.rt == RES_NOT ? src.res.resNot.lpRes : src.res.resSub.lpRes;
        LPSRestriction copy = nullptr;
        if (FAILED(alloc.More(sizeof(SRestriction), root, copy))) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        SCODE sc = CopyInto(*inner, *copy, alloc, root);
        if (src.rt == RES_NOT) {
            dst.res.resNot.lpRes = copy;
        } else {
            dst.res.resSub.lpRes = copy;
        }
        return sc;
    }
    case RES_CONTENT:
        return CopyValue(src.res.resContent.lpProp, dst.res.resContent.lpProp, alloc, root);
    case RES_PROPERTY:
        return CopyValue(src.res.resProperty.lpProp, dst.res.resProperty.lpProp, alloc, root);
    case RES_COMMENT: {
        const SCommentRestriction &c = src.res.resComment;
        dst.res.resComment.lpProp = nullptr;
        dst.res.resComment.lpRes = nullptr;
        if (c.cValues) {
            LPSPropValue values = nullptr;
            if (FAILED(alloc.More(sizeof(SPropValue) * c.cValues, root, values))) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            for (ULONG i = 0; i < c.cValues; ++i) {
                SCODE sc = PropOps::CopyMore(values[i], c.lpProp[i], alloc.more, root);
                if (FAILED(sc)) {
                    return sc;
                }
            }
            dst.res.resComment.lpProp = values;
        }
        if (c.lpRes) {
            LPSRestriction copy = nullptr;
            if (FAILED(alloc.More(sizeof(SRestriction), root, copy))) {
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            dst.res.resComment.lpRes = copy;
            return CopyInto(*c.lpRes, *copy, alloc, root);
        }
        return S_OK;
    }
    default:
        return S_OK;
    }
}

}  // namespace KvxMapi
