// Owns one row set (from IMAPITable::QueryRows) or address list (handed to ModifyRecipients):
// at the end of the scope every row's property array is freed, then the set, with
// Korvex::Mapi::Memory::FreeRows (FreeAdrList is the same operation).
//   SRowSet *rows = nullptr;
//   table->QueryRows(50, 0, &rows);
//   ScopedRowSet holder(rows);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <cstddef>

#include "ScopedPointer.h"

static_assert(offsetof(ADRLIST, aEntries) == offsetof(SRowSet, aRow) && sizeof(ADRENTRY) == sizeof(SRow) &&
                  offsetof(ADRENTRY, cValues) == offsetof(SRow, cValues) &&
                  offsetof(ADRENTRY, rgPropVals) == offsetof(SRow, lpProps),
              "an address list is freed as a row set");

namespace Korvex::Mapi {
class Memory;
}

namespace Korvex::Util {

template <class Memory>
struct FreeRowSet {
    static void Apply(SRowSet *rows) { Memory::FreeRows(rows); }
};

// The parameter is the class with the static FreeRows, named only where a holder is destroyed.
template <class Memory = Korvex::Mapi::Memory>
struct BasicScopedRowSet : ScopedPointer<SRowSet, FreeRowSet<Memory>> {
    using ScopedPointer<SRowSet, FreeRowSet<Memory>>::ScopedPointer;
    BasicScopedRowSet() = default;
    // An address list has the layout of a row set: a count, then rows of (reserved, count, values).
    explicit BasicScopedRowSet(ADRLIST *list) : ScopedPointer<SRowSet, FreeRowSet<Memory>>(reinterpret_cast<SRowSet *>(list))
    {
    }

    ADRLIST *AdrList() const { return reinterpret_cast<ADRLIST *>(this->m_pHeld); }
};

using ScopedRowSet = BasicScopedRowSet<>;

}  // namespace Korvex::Util
