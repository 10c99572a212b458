// IPropData over a PropStore (CreateIProp).
#pragma once

#include "PropStore.h"

#include <mapiutil.h>

#include <atomic>
#include <mutex>

namespace KvxMapi {

class CPropData final : public IPropData {
public:
    explicit CPropData(const Allocators &alloc) : m_store(alloc) {}

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override;
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                           LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                           LPSPropProblemArray *lppProblems) override;
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                 ULONG *lpcPropNames, LPMAPINAMEID **lpppPropNames) override;
    STDMETHODIMP GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags,
                                 LPSPropTagArray *lppPropTags) override;
    STDMETHODIMP HrSetObjAccess(ULONG ulAccess) override;
    STDMETHODIMP HrSetPropAccess(LPSPropTagArray lpPropTagArray, ULONG *rgulAccess) override;
    STDMETHODIMP HrGetPropAccess(LPSPropTagArray *lppPropTagArray, ULONG **lprgulAccess) override;
    STDMETHODIMP HrAddObjProps(LPSPropTagArray lppPropTagArray, LPSPropProblemArray *lprgulAccess) override;

private:
    HRESULT CopySome(const SPropTagArray *include, const SPropTagArray *exclude, LPCIID lpInterface,
                     LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems);

    std::atomic<ULONG> m_refs{1};
    std::recursive_mutex m_lock;
    PropStore m_store;
};

}  // namespace KvxMapi
