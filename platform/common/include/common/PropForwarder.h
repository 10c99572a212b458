// The IMAPIProp part of an object whose properties live in another property object (an IPropData
// from CreateIProp, for example): every IMAPIProp method is passed to that object unless the
// derived class overrides it. Derived names the ids it answers as a ComObject does.
//   class CConfigProps final : public PropForwarder<CConfigProps, IMAPIProp> {
//       STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
//   };
#pragma once

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include <mapidefs.h>

namespace KvxPlatform {

// Adds no state beyond the inner object: arguments, results and HRESULTs pass through unchanged,
// so memory a caller receives is what inner returned. AddRef, Release and QueryInterface are not
// forwarded; they stay with ComObject, which gives this object its own identity and lifetime.
// Interface must derive from IMAPIProp for the overrides to compile.
template <typename Derived, typename Interface, typename... Others>
class PropForwarder : public ComObject<Derived, Interface, Others...> {
public:
    // Asks inner about the error, which knows nothing of a failure that a derived override
    // returned by itself.
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override
    {
        return m_inner->GetLastError(hResult, ulFlags, lppMAPIError);
    }
    STDMETHODIMP SaveChanges(ULONG ulFlags) override { return m_inner->SaveChanges(ulFlags); }
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override
    {
        return m_inner->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
    }
    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override
    {
        return m_inner->GetPropList(ulFlags, lppPropTagArray);
    }
    // The object opened comes from inner as it is, without a wrapper around it.
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override
    {
        return m_inner->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
    }
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override
    {
        return m_inner->SetProps(cValues, lpPropArray, lppProblems);
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override
    {
        return m_inner->DeleteProps(lpPropTagArray, lppProblems);
    }
    // Inner does the copying and knows nothing of this object, so a derived GetProps or SetProps
    // override takes no part in it. A class that changes what properties look like has to override
    // CopyTo and CopyProps as well.
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                        LPSPropProblemArray *lppProblems) override
    {
        return m_inner->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface,
                               lpDestObj, ulFlags, lppProblems);
    }
    STDMETHODIMP CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                           LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                           LPSPropProblemArray *lppProblems) override
    {
        return m_inner->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags,
                                  lppProblems);
    }
    // Names and ids are mapped by the same object that serves GetProps and SetProps, so ids from
    // GetIDsFromNames fit those calls. An override of one side must keep them matching.
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                 ULONG *lpcPropNames, LPMAPINAMEID **lpppPropNames) override
    {
        return m_inner->GetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
    }
    STDMETHODIMP GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags,
                                 LPSPropTagArray *lppPropTags) override
    {
        return m_inner->GetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
    }

protected:
    // Takes over the reference to inner.
    explicit PropForwarder(IMAPIProp *inner) : m_inner(inner) {}
    // A borrowed pointer, without a reference added, for overrides that need to reach inner
    // directly; it is good for as long as this object lives.
    IMAPIProp *Inner() const { return m_inner.Get(); }

private:
    // Must not be null, since the forwarding methods use it unchecked. The reference is released
    // when this object is destroyed.
    ComPtr<IMAPIProp> m_inner;
};

}  // namespace KvxPlatform
