#include "CAttachOnStg.h"

namespace KvxMapi {

STDMETHODIMP CAttachOnStg::CopyTo(ULONG, LPCIID, LPSPropTagArray lpExcludeProps, ULONG, LPMAPIPROGRESS,
                                  LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems)
{
    IMAPIProp *target = nullptr;
    HRESULT hr = PropCopier::DestinationProp(lpInterface, lpDestObj, &target);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<ULONG> tags;
    hr = PropCopier::SelectTags(this, nullptr, lpExcludeProps, tags, nullptr, m_store->Alloc());
    if (SUCCEEDED(hr)) {
        hr = PropCopier::Copy(this, tags, target, ulFlags, m_store->Alloc(), lppProblems);
    }
    target->Release();
    return hr;
}

}  // namespace KvxMapi
