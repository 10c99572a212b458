#include "Mapi/TableRows.h"

#include "Mapi/Memory.h"
#include "ScopedRowSet.h"

namespace Korvex::Mapi {

HRESULT ForEachRow(IMAPITable *table, const std::function<bool(const SRow &row)> &visit, LONG batch)
{
    if (!table) {
        return E_INVALIDARG;
    }
    for (;;) {
        SRowSet *rows = nullptr;
        const HRESULT hr = table->QueryRows(batch, 0, &rows);
        Util::ScopedRowSet held(rows);
        if (FAILED(hr)) {
            return hr;
        }
        if (!rows || rows->cRows == 0) {
            return S_OK;
        }
        for (ULONG i = 0; i < rows->cRows; ++i) {
            if (!visit(rows->aRow[i])) {
                return S_OK;
            }
        }
    }
}

}  // namespace Korvex::Mapi
