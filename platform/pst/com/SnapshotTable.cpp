#include "SnapshotTable.h"

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include <mapiutil.h>

#include <algorithm>

namespace KvxPst {

using KvxPlatform::ComPtr;

HRESULT SnapshotTable(const KvxMapi::Allocators &alloc, ULONG indexTag, const std::vector<ULONG> &columns,
                      const std::vector<std::vector<SPropValue>> &rows, LPMAPITABLE *table)
{
    std::vector<BYTE> buffer(CbNewSPropTagArray(columns.size()));
    auto *cols = reinterpret_cast<SPropTagArray *>(buffer.data());
    cols->cValues = static_cast<ULONG>(columns.size());
    std::copy(columns.begin(), columns.end(), cols->aulPropTag);
    LPTABLEDATA data = nullptr;
    HRESULT hr = CreateTable(&IID_IMAPITableData, alloc.allocate, alloc.more, alloc.free, nullptr, TBLTYPE_SNAPSHOT,
                             indexTag, cols, &data);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITableData> owned(data);
    for (const auto &values : rows) {
        SRow row{0, static_cast<ULONG>(values.size()), const_cast<SPropValue *>(values.data())};
        hr = data->HrModifyRow(&row);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return data->HrGetView(nullptr, nullptr, 0, table);
}

}  // namespace KvxPst
