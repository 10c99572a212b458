// The property utility functions of MAPI32.DLL, thin over PropOps, and the restriction evaluator.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include "PropOps.h"
#include "RestrictionEvaluator.h"

#include <cstring>
#include <cwchar>

using KvxMapi::PropOps;

namespace {

bool IsStringType(ULONG tag)
{
    const ULONG t = PROP_TYPE(tag) & ~MV_FLAG;
    return t == PT_UNICODE || t == PT_STRING8;
}

}  // namespace

STDAPI_(SCODE) ScCountProps(int cValues, LPSPropValue lpPropArray, ULONG *lpcb)
{
    if (cValues < 0 || (cValues && !lpPropArray)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ULONG cb = 0;
    SCODE sc = PropOps::CountProps(static_cast<ULONG>(cValues), lpPropArray, cb);
    if (SUCCEEDED(sc) && lpcb) {
        *lpcb = cb;
    }
    return sc;
}

STDAPI_(SCODE) ScCopyProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvDst, ULONG *lpcb)
{
    if (cValues < 0 || (cValues && !lpPropArray) || !lpvDst) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ULONG cb = 0;
    SCODE sc = PropOps::CopyProps(static_cast<ULONG>(cValues), lpPropArray, lpvDst, cb);
    if (SUCCEEDED(sc) && lpcb) {
        *lpcb = cb;
    }
    return sc;
}

STDAPI_(SCODE) ScRelocProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvBaseOld, LPVOID lpvBaseNew,
                            ULONG *lpcb)
{
    if (cValues < 0 || (cValues && !lpPropArray) || !lpvBaseOld || !lpvBaseNew) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ULONG cb = 0;
    SCODE sc = PropOps::RelocProps(static_cast<ULONG>(cValues), lpPropArray, lpvBaseOld, lpvBaseNew, cb);
    if (SUCCEEDED(sc) && lpcb) {
        *lpcb = cb;
    }
    return sc;
}

STDAPI_(SCODE) PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc,
                            ALLOCATEMORE *lpfAllocMore, LPVOID lpvObject)
{
    if (!lpSPropValueDest || !lpSPropValueSrc) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return PropOps::CopyMore(*lpSPropValueDest, *lpSPropValueSrc, lpfAllocMore, lpvObject);
}

STDAPI_(ULONG) UlPropSize(LPSPropValue lpSPropValue)
{
    return lpSPropValue ? PropOps::ValueSize(*lpSPropValue) : 0;
}

STDAPI_(LPSPropValue) PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag)
{
    if (!lpPropArray) {
        return nullptr;
    }
    const bool byId = PROP_TYPE(ulPropTag) == PT_UNSPECIFIED;
    for (ULONG i = 0; i < cValues; ++i) {
        const ULONG tag = lpPropArray[i].ulPropTag;
        if (tag == ulPropTag || (byId && PROP_ID(tag) == PROP_ID(ulPropTag))) {
            return &lpPropArray[i];
        }
    }
    return nullptr;
}

STDAPI_(LONG) LPropCompareProp(LPSPropValue lpSPropValueA, LPSPropValue lpSPropValueB)
{
    if (!lpSPropValueA || !lpSPropValueB) {
        return 0;
    }
    return PropOps::Compare(*lpSPropValueA, *lpSPropValueB, false);
}

STDAPI_(WINBOOL) FPropCompareProp(LPSPropValue lpSPropValue1, ULONG ulRelOp, LPSPropValue lpSPropValue2)
{
    if (!lpSPropValue1 || !lpSPropValue2 ||
        PropOps::ValueType(lpSPropValue1->ulPropTag) != PropOps::ValueType(lpSPropValue2->ulPropTag)) {
        return FALSE;
    }
    return PropOps::Relate(PropOps::Compare(*lpSPropValue1, *lpSPropValue2, false), ulRelOp) ? TRUE : FALSE;
}

STDAPI_(WINBOOL) FPropContainsProp(LPSPropValue lpSPropValueDst, LPSPropValue lpSPropValueSrc,
                                   ULONG ulFuzzyLevel)
{
    if (!lpSPropValueDst || !lpSPropValueSrc ||
        PropOps::ValueType(lpSPropValueDst->ulPropTag) != PropOps::ValueType(lpSPropValueSrc->ulPropTag)) {
        return FALSE;
    }
    return PropOps::Contains(*lpSPropValueDst, *lpSPropValueSrc, ulFuzzyLevel) ? TRUE : FALSE;
}

STDAPI HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue *lppProp)
{
    if (!lpMapiProp || !lppProp) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppProp = nullptr;
    SizedSPropTagArray(1, tags) = {1, {ulPropTag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = lpMapiProp->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
    if (FAILED(hr)) {
        return hr;
    }
    if (!values || count != 1) {
        MAPIFreeBuffer(values);
        return MAPI_E_NOT_FOUND;
    }
    if (PROP_TYPE(values->ulPropTag) == PT_ERROR) {
        hr = values->Value.err ? values->Value.err : MAPI_E_NOT_FOUND;
        MAPIFreeBuffer(values);
        return hr;
    }
    *lppProp = values;
    return S_OK;
}

STDAPI HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp)
{
    if (!lpMapiProp || !lpProp) {
        return MAPI_E_INVALID_PARAMETER;
    }
    LPSPropProblemArray problems = nullptr;
    HRESULT hr = lpMapiProp->SetProps(1, lpProp, &problems);
    if (SUCCEEDED(hr) && problems && problems->cProblem) {
        hr = problems->aProblem[0].scode;
    }
    MAPIFreeBuffer(problems);
    return hr;
}

STDAPI_(WINBOOL) FPropExists(LPMAPIPROP lpMapiProp, ULONG ulPropTag)
{
    if (!lpMapiProp) {
        return FALSE;
    }
    LPSPropTagArray tags = nullptr;
    if (FAILED(lpMapiProp->GetPropList(0, &tags)) || !tags) {
        return FALSE;
    }
    const bool byId = PROP_TYPE(ulPropTag) == PT_UNSPECIFIED;
    BOOL found = FALSE;
    for (ULONG i = 0; i < tags->cValues && !found; ++i) {
        const ULONG tag = tags->aulPropTag[i];
        const bool sameId = PROP_ID(tag) == PROP_ID(ulPropTag);
        found = tag == ulPropTag || (byId && sameId) || (sameId && IsStringType(tag) && IsStringType(ulPropTag) &&
                                                         (PROP_TYPE(tag) & MV_FLAG) == (PROP_TYPE(ulPropTag) & MV_FLAG));
    }
    MAPIFreeBuffer(tags);
    return found;
}

STDAPI_(void) FreeProws(LPSRowSet lpRows)
{
    if (!lpRows) {
        return;
    }
    for (ULONG i = 0; i < lpRows->cRows; ++i) {
        MAPIFreeBuffer(lpRows->aRow[i].lpProps);
    }
    MAPIFreeBuffer(lpRows);
}

STDAPI_(void) FreePadrlist(LPADRLIST lpAdrlist)
{
    if (!lpAdrlist) {
        return;
    }
    for (ULONG i = 0; i < lpAdrlist->cEntries; ++i) {
        MAPIFreeBuffer(lpAdrlist->aEntries[i].rgPropVals);
    }
    MAPIFreeBuffer(lpAdrlist);
}

STDAPI HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                      LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet *lppRows)
{
    if (!lpTable || !lppRows || crowsMax < 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppRows = nullptr;
    HRESULT hr = S_OK;
    if (lpPropTags && FAILED(hr = lpTable->SetColumns(lpPropTags, TBL_BATCH))) {
        return hr;
    }
    if (FAILED(hr = lpTable->Restrict(lpRestriction, TBL_BATCH))) {
        return hr;
    }
    if (lpSortOrderSet && FAILED(hr = lpTable->SortTable(lpSortOrderSet, TBL_BATCH))) {
        return hr;
    }
    if (FAILED(hr = lpTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) {
        return hr;
    }
    ULONG count = 0;
    if (FAILED(hr = lpTable->GetRowCount(0, &count))) {
        return hr;
    }
    if (crowsMax && count > static_cast<ULONG>(crowsMax)) {
        return MAPI_E_TABLE_TOO_BIG;
    }
    return lpTable->QueryRows(count ? static_cast<LONG>(count) : 1, 0, lppRows);
}

STDAPI_(void) HexFromBin(LPBYTE lpb, int cb, LPTSTR lpsz)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    if (!lpsz) {
        return;
    }
    for (int i = 0; lpb && i < cb; ++i) {
        *lpsz++ = kDigits[lpb[i] >> 4];
        *lpsz++ = kDigits[lpb[i] & 0x0F];
    }
    *lpsz = 0;
}

STDAPI_(WINBOOL) FBinFromHex(LPTSTR lpsz, LPBYTE lpb)
{
    if (!lpsz || !lpb) {
        return FALSE;
    }
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        return -1;
    };
    const size_t n = std::wcslen(lpsz);
    if (n % 2) {
        return FALSE;
    }
    for (size_t i = 0; i < n; i += 2) {
        const int hi = digit(lpsz[i]), lo = digit(lpsz[i + 1]);
        if (hi < 0 || lo < 0) {
            return FALSE;
        }
        lpb[i / 2] = static_cast<BYTE>(hi << 4 | lo);
    }
    return TRUE;
}

STDAPI_(WINBOOL) FEqualNames(LPMAPINAMEID lpName1, LPMAPINAMEID lpName2)
{
    if (!lpName1 || !lpName2 || !lpName1->lpguid || !lpName2->lpguid) {
        return FALSE;
    }
    if (lpName1->ulKind != lpName2->ulKind || !IsEqualGUID(*lpName1->lpguid, *lpName2->lpguid)) {
        return FALSE;
    }
    if (lpName1->ulKind == MNID_ID) {
        return lpName1->Kind.lID == lpName2->Kind.lID;
    }
    if (lpName1->ulKind == MNID_STRING) {
        const wchar_t *a = lpName1->Kind.lpwstrName, *b = lpName2->Kind.lpwstrName;
        return a && b && std::wcscmp(a, b) == 0;
    }
    return FALSE;
}

STDAPI_(SCODE) KvxValidateRestriction(LPSRestriction lpRes)
{
    return KvxMapi::RestrictionEvaluator::Validate(lpRes);
}

STDAPI_(BOOL) KvxEvaluateRestriction(LPSRestriction lpRes, IKvxRowAccess *lpRow)
{
    if (!lpRow || FAILED(KvxMapi::RestrictionEvaluator::Validate(lpRes))) {
        return FALSE;
    }
    return KvxMapi::RestrictionEvaluator::Evaluate(*lpRes, *lpRow) ? TRUE : FALSE;
}
