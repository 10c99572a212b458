// ITableData over TableData (CreateTable); its views are CMapiTable objects.
#pragma once

#include "TableData.h"

#include <mapiutil.h>

#include <atomic>

namespace KvxMapi {

class CTableData final : public ITableData {
public:
    CTableData(std::shared_ptr<TableData> data, const Allocators &alloc) : m_data(std::move(data)), m_alloc(alloc) {}

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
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
    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<TableData> m_data;
    Allocators m_alloc;
};

}  // namespace KvxMapi
