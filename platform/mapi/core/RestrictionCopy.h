// A deep copy of a restriction in one MAPI buffer (one free releases it).
#pragma once

#include "Allocators.h"

namespace KvxMapi {

class RestrictionCopy {
public:
    // The restriction must have passed RestrictionEvaluator::Validate.
    static SCODE Copy(const SRestriction &src, const Allocators &alloc, LPSRestriction *out);

private:
    static SCODE CopyInto(const SRestriction &src, SRestriction &dst, const Allocators &alloc, void *root);
    static SCODE CopyValue(const SPropValue *src, LPSPropValue &dst, const Allocators &alloc, void *root);
};

}  // namespace KvxMapi
