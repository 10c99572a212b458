// The one sort comparator of the tables: rows ordered by a list of sort keys, each ascending or
// descending; a missing value orders before every present one, text ignores case.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

namespace KvxMapi {

class RowOrder {
public:
    explicit RowOrder(std::vector<SSortOrder> keys) : m_keys(std::move(keys)) {}

    const std::vector<SSortOrder> &Keys() const { return m_keys; }
    bool Empty() const { return m_keys.empty(); }
    // a and b hold one value pointer (or null) per key.
    int Compare(const SPropValue *const *a, const SPropValue *const *b) const;
    // Whether a sort order set is one the tables can apply (no categories, known types and orders).
    static SCODE Validate(const SSortOrderSet *set);

private:
    std::vector<SSortOrder> m_keys;
};

}  // namespace KvxMapi
