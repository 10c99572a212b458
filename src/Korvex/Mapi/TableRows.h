// The rows of a MAPI table read in batches, so that a table of any size costs one batch of memory.
//   HRESULT hr = ForEachRow(table, [&](const SRow &row) { ...; return true; });
// The callback returns false to stop early.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <functional>

#include "KvxExports.h"

namespace Korvex::Mapi {

constexpr LONG kTableBatchRows = 256;

// From the table's current position; the first failure of QueryRows, else S_OK.
KVXRPC_API HRESULT ForEachRow(IMAPITable *table, const std::function<bool(const SRow &row)> &visit,
                              LONG batch = kTableBatchRows);

// The value of the column when it holds the tag (of that type), else null.
inline const SPropValue *Column(const SRow &row, ULONG index, ULONG tag)
{
    return index < row.cValues && row.lpProps && row.lpProps[index].ulPropTag == tag ? &row.lpProps[index] : nullptr;
}

}  // namespace Korvex::Mapi
