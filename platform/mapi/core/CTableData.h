// ITableData over TableData (CreateTable); its views are CMapiTable objects.
#pragma once

#include "TableData.h"
#include "common/ComObject.h"

#include <mapiutil.h>


namespace KvxMapi {

class CTableData final : public KvxPlatform::ComObject<CTableData, ITableData> {
public:
    static constexpr bool kFreeThreaded = true;
    static bool Answers(REFIID riid);

    CTableData(std::shared_ptr<TableData> data, const Allocators &alloc) : m_data(std::move(data)), m_alloc(alloc) {}

    STDMETHODIMP HrGetView(LPSSortOrderSet lpSSortOrderSet, CALLERRELEASE *lpfCallerRelease, ULONG ulCallerData,
                           LPMAPITABLE *lppMAPITable) override;
    STDMETHODIMP HrModifyRow(LPSRow lpSRow) override;
    STDMETHODIMP HrDeleteRow(LPSPropValue lpSPropValue) override;
    STDMETHODIMP HrQueryRow(LPSPropValue lpsPropValue, LPSRow *lppSRow, ULONG *lpuliRow) override;
    STDMETHODIMP HrEnumRow(ULONG ulRowNumber, LPSRow *lppSRow) override;
    STDMETHODIMP HrNotify(ULONG ulFlags, ULONG cValues, LPSPropValue lpSPropValue) override;
    STDMETHODIMP HrInsertRow(ULONG uliRow, LPSRow lpSRow) override;
    STDMETHODIMP HrModifyRows(ULONG ulFlags, LPSRowSet lpSRowSet) override;
    STDMETHODIMP HrDeleteRows(ULONG ulFlags, LPSRowSet lprowsetToDelete, ULONG *cRowsDeleted) override;

private:
    std::shared_ptr<TableData> m_data;
    Allocators m_alloc;
};

}  // namespace KvxMapi
