#include "CMapiTable.h"

#include <mapicode.h>
#include <mapiguid.h>

namespace KvxMapi {

bool CMapiTable::Answers(REFIID riid) { return riid == IID_IMAPITable; }

STDMETHODIMP CMapiTable::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

STDMETHODIMP CMapiTable::Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    return m_view->Advise(ulEventMask, lpAdviseSink, lpulConnection);
}

STDMETHODIMP CMapiTable::Unadvise(ULONG ulConnection) { return m_view->Unadvise(ulConnection); }

STDMETHODIMP CMapiTable::GetStatus(ULONG *lpulTableStatus, ULONG *lpulTableType)
{
    return m_view->GetStatus(lpulTableStatus, lpulTableType);
}

STDMETHODIMP CMapiTable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags)
{
    return m_view->SetColumns(lpPropTagArray, ulFlags);
}

STDMETHODIMP CMapiTable::QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray)
{
    return m_view->QueryColumns(ulFlags, lpPropTagArray);
}

STDMETHODIMP CMapiTable::GetRowCount(ULONG ulFlags, ULONG *lpulCount) { return m_view->GetRowCount(ulFlags, lpulCount); }

STDMETHODIMP CMapiTable::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought)
{
    return m_view->SeekRow(bkOrigin, lRowCount, lplRowsSought);
}

STDMETHODIMP CMapiTable::SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator)
{
    return m_view->SeekRowApprox(ulNumerator, ulDenominator);
}

STDMETHODIMP CMapiTable::QueryPosition(ULONG *lpulRow, ULONG *lpulNumerator, ULONG *lpulDenominator)
{
    return m_view->QueryPosition(lpulRow, lpulNumerator, lpulDenominator);
}

STDMETHODIMP CMapiTable::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags)
{
    return m_view->FindRow(lpRestriction, bkOrigin, ulFlags);
}

STDMETHODIMP CMapiTable::Restrict(LPSRestriction lpRestriction, ULONG ulFlags)
{
    return m_view->Restrict(lpRestriction, ulFlags);
}

STDMETHODIMP CMapiTable::CreateBookmark(BOOKMARK *lpbkPosition) { return m_view->CreateBookmark(lpbkPosition); }

STDMETHODIMP CMapiTable::FreeBookmark(BOOKMARK bkPosition) { return m_view->FreeBookmark(bkPosition); }

STDMETHODIMP CMapiTable::SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags)
{
    return m_view->SortTable(lpSortCriteria, ulFlags);
}

STDMETHODIMP CMapiTable::QuerySortOrder(LPSSortOrderSet *lppSortCriteria) { return m_view->QuerySortOrder(lppSortCriteria); }

STDMETHODIMP CMapiTable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows)
{
    return m_view->QueryRows(lRowCount, ulFlags, lppRows);
}

// Every operation completes before the call returns, so there is nothing to abort or wait for.
STDMETHODIMP CMapiTable::Abort() { return S_OK; }

STDMETHODIMP CMapiTable::ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet *lppRows, ULONG *)
{
    if (lppRows) {
        *lppRows = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CMapiTable::CollapseRow(ULONG, LPBYTE, ULONG, ULONG *) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiTable::WaitForCompletion(ULONG, ULONG, ULONG *lpulTableStatus)
{
    if (lpulTableStatus) {
        *lpulTableStatus = TBLSTAT_COMPLETE;
    }
    return S_OK;
}

STDMETHODIMP CMapiTable::GetCollapseState(ULONG, ULONG, LPBYTE, ULONG *, LPBYTE *) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CMapiTable::SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK *) { return MAPI_E_NO_SUPPORT; }

}  // namespace KvxMapi
