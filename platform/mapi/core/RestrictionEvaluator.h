// The one restriction evaluator: checks a restriction's shape and decides whether a row satisfies
// it. Tables, views over row sources and the exported KvxEvaluateRestriction all use it.
#pragma once

#include "KvxMapiTables.h"

namespace KvxMapi {

class RestrictionEvaluator {
public:
    static constexpr int kMaxDepth = 64;

    static SCODE Validate(const SRestriction *res);
    // The restriction must be valid.
    static bool Evaluate(const SRestriction &res, IKvxRowAccess &row);
    // Calls fn(tag) for every property tag the restriction reads.
    template <class Fn>
    static void ForEachTag(const SRestriction &res, Fn &&fn);

private:
    static SCODE Validate(const SRestriction *res, int depth);
    static bool EvaluateProperty(const SPropValue &value, ULONG relop, const SPropValue &operand);
};

template <class Fn>
void RestrictionEvaluator::ForEachTag(const SRestriction &res, Fn &&fn)
{
    switch (res.rt) {
    case RES_AND:
    case RES_OR:
        for (ULONG i = 0; i < res.res.resAnd.cRes; ++i) {
            ForEachTag(res.res.resAnd.lpRes[i], fn);
        }
        break;
    case RES_NOT:
        ForEachTag(*res.res.resNot.lpRes, fn);
        break;
    case RES_CONTENT: fn(res.res.resContent.ulPropTag); break;
    case RES_PROPERTY: fn(res.res.resProperty.ulPropTag); break;
    case RES_COMPAREPROPS:
        fn(res.res.resCompareProps.ulPropTag1);
        fn(res.res.resCompareProps.ulPropTag2);
        break;
    case RES_BITMASK: fn(res.res.resBitMask.ulPropTag); break;
    case RES_SIZE: fn(res.res.resSize.ulPropTag); break;
    case RES_EXIST: fn(res.res.resExist.ulPropTag); break;
    case RES_COMMENT:
        if (res.res.resComment.lpRes) {
            ForEachTag(*res.res.resComment.lpRes, fn);
        }
        break;
    default:
        break;
    }
}

}  // namespace KvxMapi
