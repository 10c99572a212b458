// IPropData over a PropStore (CreateIProp).
#pragma once

#include "CPropObject.h"

#include <mapiutil.h>

namespace KvxMapi {

class CPropData final : public CPropObject<CPropData, IPropData> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IMAPIPropData; }

    explicit CPropData(const Allocators &alloc) : CPropObject(std::make_shared<PropStore>(alloc)) {}

    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                           LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                           LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP HrSetObjAccess(ULONG ulAccess) override;
    STDMETHODIMP HrSetPropAccess(LPSPropTagArray lpPropTagArray, ULONG *rgulAccess) override;
    STDMETHODIMP HrGetPropAccess(LPSPropTagArray *lppPropTagArray, ULONG **lprgulAccess) override;
    STDMETHODIMP HrAddObjProps(LPSPropTagArray lppPropTagArray, LPSPropProblemArray *lprgulAccess) override;

private:
    HRESULT CopySome(const SPropTagArray *include, const SPropTagArray *exclude, LPCIID lpInterface,
                     LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems);
};

}  // namespace KvxMapi
