#include "Provider/KorvexBESABHierTable.h"

#include <mapitags.h>

#include "Diagnostics/MapiDump.h"
#include "Provider/GalDirectory.h"
#include "Provider/LoggedRelease.h"
#include "Provider/WrapperComment.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Wrappers::WrapperComment;

#define KVX_HIER_NAME(Method) L"Korvex::Store::KorvexBESABHierTable::" #Method

const wchar_t kHierSource[] = L"src\\Sp\\Provider\\KorvexBESABHierTable.cpp";

KorvexBESABHierTable::KorvexBESABHierTable(IMAPITable *inner, const std::wstring &identity) : IMAPITableWrapperImpl(inner)
{
    SetIdText(identity);
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_HIER_NAME(KorvexBESABHierTable), IdText());
}

KorvexBESABHierTable::~KorvexBESABHierTable()
{
    CLogBlock block(AreaMAPI, FnCtorDtor, KVX_HIER_NAME(~KorvexBESABHierTable), IdText());
}

STDMETHODIMP_(ULONG) KorvexBESABHierTable::Release()
{
    return LoggedRelease(m_lRefCount, KVX_HIER_NAME(Release), IdText(),
                         [this] { return IMAPITableWrapperImpl::Release(); });
}

STDMETHODIMP KorvexBESABHierTable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_HIER_NAME(SetColumns), IdText());
    ::DumpPropTags(lpPropTagArray, Props);
    return IMAPITableWrapperImpl::SetColumns(lpPropTagArray, ulFlags);
}

STDMETHODIMP KorvexBESABHierTable::QueryColumns(ULONG ulFlags, LPSPropTagArray *lpPropTagArray)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_HIER_NAME(QueryColumns), IdText());
    HRESULT hr = IMAPITableWrapperImpl::QueryColumns(ulFlags, lpPropTagArray);
    if (SUCCEEDED(hr) && lpPropTagArray) {
        ::DumpPropTags(*lpPropTagArray, Props);
    }
    return hr;
}

STDMETHODIMP KorvexBESABHierTable::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_HIER_NAME(FindRow), IdText());
    WrapperComment(AreaMAPI, Restrictions)(L"dumping the original restriction");
    ::DumpRestriction(lpRestriction, Restrictions);
    ULONG count = 0;
    if (SUCCEEDED(m_pInner->GetRowCount(0, &count))) {
        WrapperComment(AreaMAPI, Param)(L"count of rows is %d", static_cast<int>(count));
    }
    HRESULT hr = IMAPITableWrapperImpl::FindRow(lpRestriction, bkOrigin, ulFlags);
    if (FAILED(hr)) {
        TraceVarArgs(true, false, AreaMAPI, Error, kHierSource, KVX_HIER_NAME(FindRow), __LINE__, false)(
            L"the inner FindRow failed: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

bool KorvexBESABHierTable::IsProviderSearch(const SRestriction *restriction)
{
    if (!restriction || restriction->rt != RES_AND || restriction->res.resAnd.cRes != 2 ||
        !restriction->res.resAnd.lpRes) {
        return false;
    }
    const SRestriction *first = &restriction->res.resAnd.lpRes[0];
    const SRestriction *second = &restriction->res.resAnd.lpRes[1];
    return first->rt == RES_PROPERTY && second->rt == RES_PROPERTY && first->res.resProperty.ulPropTag == PR_AB_PROVIDER_ID;
}

STDMETHODIMP KorvexBESABHierTable::Restrict(LPSRestriction lpRestriction, ULONG ulFlags)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_HIER_NAME(Restrict), IdText());
    WrapperComment(AreaMAPI, Restrictions)(L"Original");
    ::DumpRestriction(lpRestriction, Restrictions);
    if (!IsProviderSearch(lpRestriction)) {
        return IMAPITableWrapperImpl::Restrict(lpRestriction, ulFlags);
    }
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_W;
    name.Value.lpszW = const_cast<wchar_t *>(kGalContainerName);
    SRestriction byName{};
    byName.rt = RES_PROPERTY;
    byName.res.resProperty.relop = RELOP_EQ;
    byName.res.resProperty.ulPropTag = PR_DISPLAY_NAME_W;
    byName.res.resProperty.lpProp = &name;
    return IMAPITableWrapperImpl::Restrict(&byName, ulFlags);
}

STDMETHODIMP KorvexBESABHierTable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet *lppRows)
{
    CLogBlock block(AreaMAPI, FnAPI, KVX_HIER_NAME(QueryRows), IdText());
    HRESULT hr = IMAPITableWrapperImpl::QueryRows(lRowCount, ulFlags, lppRows);
    WrapperComment(AreaMAPI, Param)(L"Rows...max of %d", static_cast<int>(lRowCount));
    if (SUCCEEDED(hr) && lppRows) {
        ::DumpRows(*lppRows, Rows, false);
    }
    return hr;
}

}  // namespace Korvex::Store
