// The forwarding wrapper of the configuration object behind the configuration sheet. Besides
// logging every call it edits what GetProps hands out: the external store folder reads as empty
// while the store lives in the profile's own folder (store place 1), and the connection-security
// text is always the wide one, also for a caller that asked for the 8-bit form.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include "Com/ComWrapper.h"

// The methods that only log and forward: X(method, parameters, arguments).
#define KVX_CONFIG_PROP_FORWARDS(X)                                                                             \
    X(GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError), (hResult, ulFlags, lppMAPIError)) \
    X(SaveChanges, (ULONG ulFlags), (ulFlags))                                                                  \
    X(GetPropList, (ULONG ulFlags, LPSPropTagArray * lppPropTagArray), (ulFlags, lppPropTagArray))              \
    X(DeleteProps, (LPSPropTagArray lpPropTagArray, LPSPropProblemArray * lppProblems),                         \
      (lpPropTagArray, lppProblems))                                                                            \
    X(CopyTo,                                                                                                   \
      (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam,                 \
       LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,                          \
       LPSPropProblemArray *lppProblems),                                                                       \
      (ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags,       \
       lppProblems))                                                                                            \
    X(CopyProps,                                                                                                \
      (LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,          \
       LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems),                                      \
      (lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems))                    \
    X(GetNamesFromIDs,                                                                                          \
      (LPSPropTagArray * lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG *lpcPropNames,                 \
       LPMAPINAMEID **lpppPropNames),                                                                           \
      (lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames))                                       \
    X(GetIDsFromNames,                                                                                          \
      (ULONG cPropNames, LPMAPINAMEID * lppPropNames, ULONG ulFlags, LPSPropTagArray * lppPropTags),            \
      (cPropNames, lppPropNames, ulFlags, lppPropTags))

namespace Korvex::Config::Wrappers {

class IMAPIPropWrapperImpl : public Util::ComWrapper<IMAPIProp, IID_IMAPIProp> {
public:
#define KVX_CONFIG_PROP_DECLARE(Method, Params, Args) STDMETHODIMP Method Params override;
    KVX_CONFIG_PROP_FORWARDS(KVX_CONFIG_PROP_DECLARE)
#undef KVX_CONFIG_PROP_DECLARE
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;

protected:
    // Adds a reference to the configuration object.
    explicit IMAPIPropWrapperImpl(IMAPIProp *config);
    ~IMAPIPropWrapperImpl() override;

private:
    // The edits of GetProps on one returned value of the array.
    void EditReturned(SPropValue &value, SPropValue *array);
};

}  // namespace Korvex::Config::Wrappers
