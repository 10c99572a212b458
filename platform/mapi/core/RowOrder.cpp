#include "RowOrder.h"

#include "PropOps.h"

#include <mapicode.h>

namespace KvxMapi {

int RowOrder::Compare(const SPropValue *const *a, const SPropValue *const *b) const
{
    for (size_t i = 0; i < m_keys.size(); ++i) {
        int r;
        if (!a[i] || !b[i]) {
            r = (a[i] ? 1 : 0) - (b[i] ? 1 : 0);
        } else {
            r = PropOps::Compare(*a[i], *b[i], true);
        }
        if (r) {
            return m_keys[i].ulOrder == TABLE_SORT_DESCEND ? -r : r;
        }
    }
    return 0;
}

SCODE RowOrder::Validate(const SSortOrderSet *set)
{
    if (!set) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (set->cCategories > set->cSorts || set->cExpanded > set->cCategories) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (set->cCategories) {
        return MAPI_E_TOO_COMPLEX;  // categorised views are not offered
    }
    for (ULONG i = 0; i < set->cSorts; ++i) {
        const SSortOrder &k = set->aSort[i];
        const ULONG type = PROP_TYPE(k.ulPropTag);
        if (!PropOps::IsKnownType(type) || type == PT_ERROR || type == PT_OBJECT || type == PT_UNSPECIFIED) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (k.ulOrder != TABLE_SORT_ASCEND && k.ulOrder != TABLE_SORT_DESCEND) {
            return k.ulOrder == TABLE_SORT_COMBINE ? MAPI_E_TOO_COMPLEX : MAPI_E_INVALID_PARAMETER;
        }
    }
    return S_OK;
}

}  // namespace KvxMapi
