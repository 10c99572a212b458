// The logged forwarding of the attachment and embedded-message objects: each method runs in a
// block named after the class and the method, forwards to the wrapper's method and logs a failure
// as "failed, hr: %x". KVX_OBJ_FORWARD(Class, Method, Params, Args) writes one such method;
// KVX_OBJ_PROP_SIMPLE lists the IMAPIProp methods that do nothing more.
#pragma once

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Objects/ObjectLog.h"

#define KVX_OBJ_NAME(Class, Method) L"Korvex::Store::" #Class "::" #Method

#define KVX_OBJ_FORWARD(Class, Method, Params, Args)                                                  \
    STDMETHODIMP Class::Method Params                                                                 \
    {                                                                                                 \
        CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnAPI,                \
                        KVX_OBJ_NAME(Class, Method), IdText());                                       \
        HRESULT hr = Base::Method Args;                                                               \
        if (FAILED(hr)) {                                                                             \
            ObjectLog::Error(kObjSource, KVX_OBJ_NAME(Class, Method), __LINE__)(L"failed, hr: %x",     \
                                                                               static_cast<unsigned>(hr)); \
        }                                                                                             \
        return hr;                                                                                    \
    }

#define KVX_OBJ_PROP_SIMPLE(C)                                                                        \
    KVX_OBJ_FORWARD(C, GetLastError, (HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError),     \
                    (hResult, ulFlags, lppMAPIError))                                                 \
    KVX_OBJ_FORWARD(C, CopyTo,                                                                        \
                    (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam, \
                     LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,   \
                     LPSPropProblemArray *lppProblems),                                               \
                    (ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, \
                     ulFlags, lppProblems))                                                           \
    KVX_OBJ_FORWARD(C, CopyProps,                                                                     \
                    (LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,      \
                     LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray *lppProblems), \
                    (lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems)) \
    KVX_OBJ_FORWARD(C, GetNamesFromIDs,                                                               \
                    (LPSPropTagArray * lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG *lpcPropNames, \
                     LPMAPINAMEID **lpppPropNames),                                                   \
                    (lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames))               \
    KVX_OBJ_FORWARD(C, GetIDsFromNames,                                                               \
                    (ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags, LPSPropTagArray *lppPropTags), \
                    (cPropNames, lppPropNames, ulFlags, lppPropTags))

// The declarations of the methods both classes write.
#define KVX_OBJ_PROP_DECLS                                                                            \
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;    \
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;                                                 \
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,           \
                          LPSPropValue *lppPropArray) override;                                       \
    STDMETHODIMP GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray) override;               \
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, \
                              LPUNKNOWN *lppUnk) override;                                            \
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override; \
    STDMETHODIMP DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems) override; \
    STDMETHODIMP CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG ulUIParam, \
                        LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags, \
                        LPSPropProblemArray *lppProblems) override;                                   \
    STDMETHODIMP CopyProps(LPSPropTagArray lpIncludeProps, ULONG ulUIParam, LPMAPIPROGRESS lpProgress, \
                           LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,                       \
                           LPSPropProblemArray *lppProblems) override;                                \
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray *lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,   \
                                 ULONG *lpcPropNames, LPMAPINAMEID **lpppPropNames) override;         \
    STDMETHODIMP GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID *lppPropNames, ULONG ulFlags,         \
                                 LPSPropTagArray *lppPropTags) override;
