#include "EmbeddedWrappers/IMAPITableEmbeddedWrapperImpl.h"

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Mapi/Memory.h"

namespace Korvex::Store::Wrappers {

using namespace Util::LogBits;

#define KVX_EMB_FORWARD(Method, Params, Args)                                                                          \
    STDMETHODIMP IMAPITableEmbeddedWrapperImpl::Method Params { return m_pInner->Method Args; }

IMAPITableEmbeddedWrapperImpl::IMAPITableEmbeddedWrapperImpl(IMAPITable *inner, const EmbeddedIdentity &identity)
    : ComWrapper(inner, FALSE), m_rootNodeId(identity.rootNodeId), m_parentKey(identity.parentKey),
      m_embeddedKey(identity.embeddedKey), m_mapper(identity.Mapper())
{
}

IMAPITableEmbeddedWrapperImpl::~IMAPITableEmbeddedWrapperImpl()
{
    delete m_pList;
}

STDMETHODIMP IMAPITableEmbeddedWrapperImpl::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    CLogBlock block(AreaMAPI, FnAPI, L"Korvex::Store::Wrappers::IMAPITableEmbeddedWrapperImpl::GetLastError", IdText());
    return m_pInner->GetLastError(hResult, ulFlags, lppMAPIError);
}

KVX_EMB_FORWARD(Advise, (ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection),
                (ulEventMask, lpAdviseSink, lpulConnection))
KVX_EMB_FORWARD(Unadvise, (ULONG ulConnection), (ulConnection))
KVX_EMB_FORWARD(GetStatus, (ULONG * lpulTableStatus, ULONG *lpulTableType), (lpulTableStatus, lpulTableType))
KVX_EMB_FORWARD(QueryColumns, (ULONG ulFlags, LPSPropTagArray *lpPropTagArray), (ulFlags, lpPropTagArray))
KVX_EMB_FORWARD(GetRowCount, (ULONG ulFlags, ULONG *lpulCount), (ulFlags, lpulCount))
KVX_EMB_FORWARD(SeekRow, (BOOKMARK bkOrigin, LONG lRowCount, LONG *lplRowsSought), (bkOrigin, lRowCount, lplRowsSought))
KVX_EMB_FORWARD(SeekRowApprox, (ULONG ulNumerator, ULONG ulDenominator), (ulNumerator, ulDenominator))
KVX_EMB_FORWARD(QueryPosition, (ULONG * lpulRow, ULONG *lpulNumerator, ULONG *lpulDenominator),
                (lpulRow, lpulNumerator, lpulDenominator))
KVX_EMB_FORWARD(CreateBookmark, (BOOKMARK * lpbkPosition), (lpbkPosition))
KVX_EMB_FORWARD(FreeBookmark, (BOOKMARK bkPosition), (bkPosition))
KVX_EMB_FORWARD(SortTable, (LPSSortOrderSet lpSortCriteria, ULONG ulFlags), (lpSortCriteria, ulFlags))
KVX_EMB_FORWARD(QuerySortOrder, (LPSSortOrderSet * lppSortCriteria), (lppSortCriteria))
KVX_EMB_FORWARD(Abort, (), ())
KVX_EMB_FORWARD(CollapseRow, (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG *lpulRowCount),
                (cbInstanceKey, pbInstanceKey, ulFlags, lpulRowCount))
KVX_EMB_FORWARD(WaitForCompletion, (ULONG ulFlags, ULONG ulTimeout, ULONG *lpulTableStatus),
                (ulFlags, ulTimeout, lpulTableStatus))
KVX_EMB_FORWARD(GetCollapseState,
                (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG *lpcbCollapseState,
                 LPBYTE *lppbCollapseState),
                (ulFlags, cbInstanceKey, lpbInstanceKey, lpcbCollapseState, lppbCollapseState))
KVX_EMB_FORWARD(SetCollapseState, (ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK *lpbkLocation),
                (ulFlags, cbCollapseState, pbCollapseState, lpbkLocation))

STDMETHODIMP IMAPITableEmbeddedWrapperImpl::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags)
{
    HRESULT hr = m_pInner->SetColumns(lpPropTagArray, ulFlags);
    if (SUCCEEDED(hr) && lpPropTagArray) {
        EmbeddedColumnMapper::MappingList *list = nullptr;
        if (SUCCEEDED(m_mapper.MapColumns(lpPropTagArray, &list))) {
            delete m_pList;
            m_pList = list;
        }
    }
    return hr;
}

STDMETHODIMP IMAPITableEmbeddedWrapperImpl::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows)
{
    HRESULT hr = m_mapper.MapTableColumns(m_pInner, &m_pList);
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pInner->QueryRows(lRowCount, ulFlags, lppRows);
    if (SUCCEEDED(hr) && lppRows) {
        HRESULT mapped = m_mapper.ApplyMap(*lppRows, m_pList);
        if (FAILED(mapped)) {
            Mapi::Memory::FreeRows(*lppRows);
            *lppRows = nullptr;
            hr = mapped;
        }
    }
    if (FAILED(hr)) {
        // Rebuilt from the table's columns on the next call.
        delete m_pList;
        m_pList = nullptr;
    }
    return hr;
}

STDMETHODIMP IMAPITableEmbeddedWrapperImpl::ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount,
                                                      ULONG ulFlags, LPSRowSet *lppRows, ULONG *lpulMoreRows)
{
    HRESULT hr = m_pInner->ExpandRow(cbInstanceKey, pbInstanceKey, ulRowCount, ulFlags, lppRows, lpulMoreRows);
    if (SUCCEEDED(hr) && lppRows && m_pList) {
        HRESULT mapped = m_mapper.ApplyMap(*lppRows, m_pList);
        if (FAILED(mapped)) {
            Mapi::Memory::FreeRows(*lppRows);
            *lppRows = nullptr;
            return mapped;
        }
    }
    return hr;
}

STDMETHODIMP IMAPITableEmbeddedWrapperImpl::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags)
{
    if (!lpRestriction) {
        return m_pInner->FindRow(lpRestriction, bkOrigin, ulFlags);
    }
    LPSRestriction mapped = nullptr;
    HRESULT hr = EmbeddedColumnMapper::CopyAndMapRestrictionEntryIds(m_parentKey, lpRestriction, &mapped);
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pInner->FindRow(mapped, bkOrigin, ulFlags);
    Mapi::Memory::FreeBuffer(mapped);
    return hr;
}

STDMETHODIMP IMAPITableEmbeddedWrapperImpl::Restrict(LPSRestriction lpRestriction, ULONG ulFlags)
{
    if (!lpRestriction) {
        return m_pInner->Restrict(lpRestriction, ulFlags);
    }
    LPSRestriction mapped = nullptr;
    HRESULT hr = EmbeddedColumnMapper::CopyAndMapRestrictionEntryIds(m_parentKey, lpRestriction, &mapped);
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pInner->Restrict(mapped, ulFlags);
    Mapi::Memory::FreeBuffer(mapped);
    return hr;
}

}  // namespace Korvex::Store::Wrappers
