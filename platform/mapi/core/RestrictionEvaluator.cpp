#include "RestrictionEvaluator.h"

#include "PropOps.h"
#include "TextFold.h"

#include <string>

namespace KvxMapi {

namespace {

bool IsText(ULONG type) { return type == PT_UNICODE || type == PT_STRING8; }

bool ValidValue(const SPropValue *v)
{
    return v && PropOps::IsKnownType(PROP_TYPE(v->ulPropTag));
}

bool ValidRelop(ULONG relop) { return relop <= RELOP_NE; }

// Compare two single values; text of either width compares as text.
bool Comparable(ULONG ta, ULONG tb) { return ta == tb || (IsText(ta) && IsText(tb)); }

int CompareText(const SPropValue &a, const SPropValue &b)
{
    if (PROP_TYPE(a.ulPropTag) == PROP_TYPE(b.ulPropTag)) {
        return PropOps::Compare(a, b, true);
    }
    SPropValue wa = a, wb = b;
    std::wstring ta, tb;
    if (PROP_TYPE(a.ulPropTag) == PT_STRING8) {
        ta = TextFold::Widen(a.Value.lpszA);
        wa.ulPropTag = CHANGE_PROP_TYPE(a.ulPropTag, PT_UNICODE);
        wa.Value.lpszW = ta.data();
    }
    if (PROP_TYPE(b.ulPropTag) == PT_STRING8) {
        tb = TextFold::Widen(b.Value.lpszA);
        wb.ulPropTag = CHANGE_PROP_TYPE(b.ulPropTag, PT_UNICODE);
        wb.Value.lpszW = tb.data();
    }
    return PropOps::Compare(wa, wb, true);
}

SPropValue Normalised(const SPropValue &v)
{
    SPropValue n = v;
    n.ulPropTag = PROP_TAG(PropOps::ValueType(v.ulPropTag), PROP_ID(v.ulPropTag));
    return n;
}

}  // namespace

SCODE RestrictionEvaluator::Validate(const SRestriction *res) { return Validate(res, 0); }

SCODE RestrictionEvaluator::Validate(const SRestriction *res, int depth)
{
    if (!res) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (depth > kMaxDepth) {
        return MAPI_E_TOO_COMPLEX;
    }
    switch (res->rt) {
    case RES_AND:
    case RES_OR: {
        const SAndRestriction &r = res->res.resAnd;
        if (r.cRes && !r.lpRes) {
            return MAPI_E_INVALID_PARAMETER;
        }
        for (ULONG i = 0; i < r.cRes; ++i) {
            SCODE sc = Validate(&r.lpRes[i], depth + 1);
            if (FAILED(sc)) {
                return sc;
            }
        }
        return S_OK;
    }
    case RES_NOT:
        return Validate(res->res.resNot.lpRes, depth + 1);
    case RES_CONTENT: {
        const SContentRestriction &r = res->res.resContent;
        if (!ValidValue(r.lpProp) || (r.ulFuzzyLevel & 0xFFFF) > FL_PREFIX) {
            return MAPI_E_INVALID_PARAMETER;
        }
        const ULONG column = PropOps::ValueType(r.ulPropTag) & ~MV_FLAG;
        const ULONG pattern = PropOps::ValueType(r.lpProp->ulPropTag);
        if (!(IsText(column) && IsText(pattern)) && !(column == PT_BINARY && pattern == PT_BINARY)) {
            return MAPI_E_TOO_COMPLEX;
        }
        return S_OK;
    }
    case RES_PROPERTY: {
        const SPropertyRestriction &r = res->res.resProperty;
        if (!ValidValue(r.lpProp) || !PropOps::IsKnownType(PROP_TYPE(r.ulPropTag))) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (r.relop == RELOP_RE) {
            return MAPI_E_TOO_COMPLEX;
        }
        return ValidRelop(r.relop) ? S_OK : MAPI_E_INVALID_PARAMETER;
    }
    case RES_COMPAREPROPS: {
        const SComparePropsRestriction &r = res->res.resCompareProps;
        if (r.relop == RELOP_RE) {
            return MAPI_E_TOO_COMPLEX;
        }
        return ValidRelop(r.relop) ? S_OK : MAPI_E_INVALID_PARAMETER;
    }
    case RES_BITMASK:
        return res->res.resBitMask.relBMR <= BMR_NEZ ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_SIZE:
        if (res->res.resSize.relop == RELOP_RE) {
            return MAPI_E_TOO_COMPLEX;
        }
        return ValidRelop(res->res.resSize.relop) ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_EXIST:
        return S_OK;
    case RES_SUBRESTRICTION:
        return Validate(res->res.resSub.lpRes, depth + 1);
    case RES_COMMENT: {
        const SCommentRestriction &r = res->res.resComment;
        if (r.cValues && !r.lpProp) {
            return MAPI_E_INVALID_PARAMETER;
        }
        return r.lpRes ? Validate(r.lpRes, depth + 1) : S_OK;
    }
    default:
        return MAPI_E_TOO_COMPLEX;
    }
}

bool RestrictionEvaluator::EvaluateProperty(const SPropValue &value, ULONG relop,
                                            const SPropValue &operand)
{
    const SPropValue v = Normalised(value);
    const SPropValue o = Normalised(operand);
    const ULONG tv = PROP_TYPE(v.ulPropTag);
    const ULONG to = PROP_TYPE(o.ulPropTag);
    if (PropOps::IsMultiValued(tv) && !PropOps::IsMultiValued(to)) {
        // A multi-valued column matches when one of its values does.
        for (ULONG i = 0; i < PropOps::ElementCount(v); ++i) {
            if (EvaluateProperty(PropOps::Element(v, i), relop, o)) {
                return true;
            }
        }
        return false;
    }
    if (!Comparable(tv, to)) {
        return false;
    }
    const int order = IsText(tv) ? CompareText(v, o) : PropOps::Compare(v, o, true);
    return PropOps::Relate(order, relop);
}

bool RestrictionEvaluator::Evaluate(const SRestriction &res, IKvxRowAccess &row)
{
    switch (res.rt) {
    case RES_AND:
        for (ULONG i = 0; i < res.res.resAnd.cRes; ++i) {
            if (!Evaluate(res.res.resAnd.lpRes[i], row)) {
                return false;
            }
        }
        return true;
    case RES_OR:
        for (ULONG i = 0; i < res.res.resOr.cRes; ++i) {
            if (Evaluate(res.res.resOr.lpRes[i], row)) {
                return true;
            }
        }
        return false;
    case RES_NOT:
        return !Evaluate(*res.res.resNot.lpRes, row);
    case RES_CONTENT: {
        const SContentRestriction &r = res.res.resContent;
        const SPropValue *p = row.FindProp(r.ulPropTag);
        if (!p) {
            return false;
        }
        const SPropValue v = Normalised(*p);
        if (PropOps::IsMultiValued(PROP_TYPE(v.ulPropTag))) {
            for (ULONG i = 0; i < PropOps::ElementCount(v); ++i) {
                if (PropOps::Contains(PropOps::Element(v, i), *r.lpProp, r.ulFuzzyLevel)) {
                    return true;
                }
            }
            return false;
        }
        return PropOps::Contains(v, *r.lpProp, r.ulFuzzyLevel);
    }
    case RES_PROPERTY: {
        const SPropertyRestriction &r = res.res.resProperty;
        const SPropValue *p = row.FindProp(r.ulPropTag);
        return p && EvaluateProperty(*p, r.relop, *r.lpProp);
    }
    case RES_COMPAREPROPS: {
        const SComparePropsRestriction &r = res.res.resCompareProps;
        const SPropValue *a = row.FindProp(r.ulPropTag1);
        const SPropValue *b = row.FindProp(r.ulPropTag2);
        if (!a || !b) {
            return false;
        }
        const SPropValue na = Normalised(*a), nb = Normalised(*b);
        if (!Comparable(PROP_TYPE(na.ulPropTag), PROP_TYPE(nb.ulPropTag))) {
            return false;
        }
        const int order = IsText(PROP_TYPE(na.ulPropTag)) ? CompareText(na, nb) : PropOps::Compare(na, nb, true);
        return PropOps::Relate(order, r.relop);
    }
    case RES_BITMASK: {
        const SBitMaskRestriction &r = res.res.resBitMask;
        const SPropValue *p = row.FindProp(r.ulPropTag);
        if (!p) {
            return false;
        }
        ULONG bits = 0;
        switch (PropOps::ValueType(p->ulPropTag)) {
        case PT_LONG: bits = p->Value.ul; break;
        case PT_I2: bits = static_cast<USHORT>(p->Value.i); break;
        case PT_BOOLEAN: bits = p->Value.b; break;
        default: return false;
        }
        const bool zero = (bits & r.ulMask) == 0;
        return r.relBMR == BMR_EQZ ? zero : !zero;
    }
    case RES_SIZE: {
        const SSizeRestriction &r = res.res.resSize;
        const SPropValue *p = row.FindProp(r.ulPropTag);
        if (!p) {
            return false;
        }
        const ULONG size = PropOps::ValueSize(*p);
        return PropOps::Relate(size < r.cb ? -1 : (size > r.cb ? 1 : 0), r.relop);
    }
    case RES_EXIST:
        return row.FindProp(res.res.resExist.ulPropTag) != nullptr;
    case RES_SUBRESTRICTION: {
        const SSubRestriction &r = res.res.resSub;
        const ULONG n = row.SubRowCount(r.ulSubObject);
        for (ULONG i = 0; i < n; ++i) {
            IKvxRowAccess *sub = row.SubRow(r.ulSubObject, i);
            if (sub && Evaluate(*r.lpRes, *sub)) {
                return true;
            }
        }
        return false;
    }
    case RES_COMMENT:
        return !res.res.resComment.lpRes || Evaluate(*res.res.resComment.lpRes, row);
    default:
        return false;
    }
}

}  // namespace KvxMapi
