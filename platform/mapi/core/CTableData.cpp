#include "CTableData.h"

#include "CMapiTable.h"
#include "PropOps.h"

#include <mapicode.h>
#include <mapiguid.h>

#include <new>

namespace KvxMapi {

bool CTableData::Answers(REFIID riid) { return riid == IID_IMAPITableData; }

STDMETHODIMP CTableData::HrGetView(LPSSortOrderSet lpSSortOrderSet, CALLERRELEASE *lpfCallerRelease,
                                   ULONG ulCallerData, LPMAPITABLE *lppMAPITable)
{
    if (!lppMAPITable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPITable = nullptr;
    try {
        auto view = std::make_unique<TableView>(m_data, m_data->TableType(), m_data->AllColumns(), m_alloc);
        if (lpSSortOrderSet) {
            SCODE sc = view->SortTable(lpSSortOrderSet, 0);
            if (FAILED(sc)) {
                return sc;
            }
        }
        // The view keeps the table data alive; the caller's callback runs when the view goes.
        AddRef();
        ITableData *self = this;
        auto onRelease = [self, lpfCallerRelease, ulCallerData](IMAPITable *table) {
            if (lpfCallerRelease) {
                lpfCallerRelease(ulCallerData, self, table);
            }
            self->Release();
        };
        *lppMAPITable = new CMapiTable(std::move(view), onRelease);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

STDMETHODIMP CTableData::HrModifyRow(LPSRow lpSRow) { return m_data->ModifyRow(lpSRow); }

STDMETHODIMP CTableData::HrDeleteRow(LPSPropValue lpSPropValue) { return m_data->DeleteRow(lpSPropValue); }

STDMETHODIMP CTableData::HrQueryRow(LPSPropValue lpsPropValue, LPSRow *lppSRow, ULONG *lpuliRow)
{
    return m_data->QueryRow(lpsPropValue, m_alloc, lppSRow, lpuliRow);
}

STDMETHODIMP CTableData::HrEnumRow(ULONG ulRowNumber, LPSRow *lppSRow)
{
    return m_data->EnumRow(ulRowNumber, m_alloc, lppSRow);
}

STDMETHODIMP CTableData::HrNotify(ULONG ulFlags, ULONG cValues, LPSPropValue lpSPropValue)
{
    return m_data->Notify(ulFlags, cValues, lpSPropValue);
}

STDMETHODIMP CTableData::HrInsertRow(ULONG uliRow, LPSRow lpSRow) { return m_data->InsertRow(uliRow, lpSRow); }

STDMETHODIMP CTableData::HrModifyRows(ULONG ulFlags, LPSRowSet lpSRowSet) { return m_data->ModifyRows(ulFlags, lpSRowSet); }

STDMETHODIMP CTableData::HrDeleteRows(ULONG ulFlags, LPSRowSet lprowsetToDelete, ULONG *cRowsDeleted)
{
    return m_data->DeleteRows(ulFlags, lprowsetToDelete, cRowsDeleted);
}

}  // namespace KvxMapi

STDAPI_(SCODE) CreateTable(LPCIID lpInterface, ALLOCATEBUFFER *lpAllocateBuffer, ALLOCATEMORE *lpAllocateMore,
                           FREEBUFFER *lpFreeBuffer, LPVOID, ULONG ulTableType, ULONG ulPropTagIndexColumn,
                           LPSPropTagArray lpSPropTagArrayColumns, LPTABLEDATA *lppTableData)
{
    if (!lppTableData) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTableData = nullptr;
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer || !lpSPropTagArrayColumns ||
        lpSPropTagArrayColumns->cValues == 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpInterface && !IsEqualIID(*lpInterface, IID_IMAPITableData) && !IsEqualIID(*lpInterface, IID_IUnknown)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    if (ulTableType > TBLTYPE_DYNAMIC) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const ULONG indexType = PROP_TYPE(ulPropTagIndexColumn);
    if (!KvxMapi::PropOps::IsKnownType(indexType) || indexType == PT_ERROR || indexType == PT_OBJECT ||
        indexType == PT_UNSPECIFIED || (indexType & MV_FLAG)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < lpSPropTagArrayColumns->cValues; ++i) {
        if (!KvxMapi::PropOps::IsKnownType(PROP_TYPE(lpSPropTagArrayColumns->aulPropTag[i]))) {
            return MAPI_E_INVALID_PARAMETER;
        }
    }
    try {
        auto data = std::make_shared<KvxMapi::TableData>(
            ulTableType, ulPropTagIndexColumn,
            std::vector<ULONG>(lpSPropTagArrayColumns->aulPropTag,
                               lpSPropTagArrayColumns->aulPropTag + lpSPropTagArrayColumns->cValues));
        *lppTableData = new KvxMapi::CTableData(std::move(data), {lpAllocateBuffer, lpAllocateMore, lpFreeBuffer});
        return S_OK;
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}
