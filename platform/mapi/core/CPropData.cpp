#include "CPropData.h"

#include "PropCopier.h"

#include <mapicode.h>
#include <mapiguid.h>

#include <new>

namespace KvxMapi {

HRESULT CPropData::CopySome(const SPropTagArray *include, const SPropTagArray *exclude, LPCIID lpInterface,
                            LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    if (lppProblems) {
        *lppProblems = nullptr;
    }
    if (ulFlags & ~(MAPI_MOVE | MAPI_NOREPLACE | MAPI_DIALOG | MAPI_DECLINE_OK)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    IMAPIProp *dest = nullptr;
    HRESULT hr = PropCopier::DestinationProp(lpInterface, lpDestObj, &dest);
    if (FAILED(hr)) {
        return hr;
    }
    if (dest == static_cast<IMAPIProp *>(this)) {
        dest->Release();
        return MAPI_E_NO_ACCESS;
    }
    std::vector<ULONG> tags;
    hr = PropCopier::SelectTags(this, include, exclude, tags, nullptr, m_store->Alloc());
    if (SUCCEEDED(hr)) {
        hr = PropCopier::Copy(this, tags, dest, ulFlags, m_store->Alloc(), lppProblems);
    }
    dest->Release();
    return hr;
}

STDMETHODIMP CPropData::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG,
                               LPMAPIPROGRESS, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                               LPSPropProblemArray *lppProblems)
{
    return PropCopier::CopyUnlessExcluded(ciidExclude, rgiidExclude, IID_IMAPIPropData, lppProblems, [&] {
        return CopySome(nullptr, lpExcludeProps, lpInterface, lpDestObj, ulFlags, lppProblems);
    });
}

STDMETHODIMP CPropData::CopyProps(LPSPropTagArray lpIncludeProps, ULONG, LPMAPIPROGRESS, LPCIID lpInterface,
                                  LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    if (!lpIncludeProps) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return CopySome(lpIncludeProps, nullptr, lpInterface, lpDestObj, ulFlags, lppProblems);
}

STDMETHODIMP CPropData::HrSetObjAccess(ULONG ulAccess)
{
    std::lock_guard guard(m_lock);
    return m_store->SetObjAccess(ulAccess);
}

STDMETHODIMP CPropData::HrSetPropAccess(LPSPropTagArray lpPropTagArray, ULONG *rgulAccess)
{
    std::lock_guard guard(m_lock);
    return m_store->SetPropAccess(lpPropTagArray, rgulAccess);
}

STDMETHODIMP CPropData::HrGetPropAccess(LPSPropTagArray *lppPropTagArray, ULONG **lprgulAccess)
{
    std::lock_guard guard(m_lock);
    return m_store->GetPropAccess(lppPropTagArray, lprgulAccess);
}

STDMETHODIMP CPropData::HrAddObjProps(LPSPropTagArray lppPropTagArray, LPSPropProblemArray *lprgulAccess)
{
    std::lock_guard guard(m_lock);
    return m_store->AddObjProps(lppPropTagArray, lprgulAccess);
}

}  // namespace KvxMapi

STDAPI_(SCODE) CreateIProp(LPCIID lpInterface, ALLOCATEBUFFER *lpAllocateBuffer, ALLOCATEMORE *lpAllocateMore,
                           FREEBUFFER *lpFreeBuffer, LPVOID, LPPROPDATA *lppPropData)
{
    if (!lppPropData) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppPropData = nullptr;
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    if (lpInterface && !IsEqualIID(*lpInterface, IID_IMAPIPropData) && !IsEqualIID(*lpInterface, IID_IMAPIProp) &&
        !IsEqualIID(*lpInterface, IID_IUnknown)) {
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    KvxMapi::Allocators alloc{lpAllocateBuffer, lpAllocateMore, lpFreeBuffer};
    try {
        *lppPropData = new KvxMapi::CPropData(alloc);
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return S_OK;
}
