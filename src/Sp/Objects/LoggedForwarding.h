// The logged forwarding of the attachment and embedded-message objects: each method runs in a
// block named after the class and the method, forwards to the wrapper's method and logs a failure
// as "failed, hr: %x". KVX_OBJ_FORWARD(Class, Method, Params, Args) writes one such method;
// KVX_OBJ_PROP_SIMPLE lists the IMAPIProp methods that do nothing more.
#pragma once

#include "Diagnostics/MapiDump.h"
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

// SetProps and DeleteProps dump what they are given, GetPropList what it returns.
#define KVX_OBJ_LOG_FAILURE(Class, Method, hr)                                                       \
    if (FAILED(hr)) {                                                                                 \
        ObjectLog::Error(kObjSource, KVX_OBJ_NAME(Class, Method), __LINE__)(L"failed, hr: %x",         \
                                                                           static_cast<unsigned>(hr)); \
    }

#define KVX_OBJ_PROP_DUMPED(C)                                                                        \
    STDMETHODIMP C::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) \
    {                                                                                                 \
        ::DumpPropValues(Korvex::Util::LogBits::Props, cValues, lpPropArray, false);                  \
        CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnAPI, KVX_OBJ_NAME(C, SetProps), \
                        IdText());                                                                    \
        HRESULT hr = Base::SetProps(cValues, lpPropArray, lppProblems);                               \
        KVX_OBJ_LOG_FAILURE(C, SetProps, hr)                                                          \
        return hr;                                                                                    \
    }                                                                                                 \
    STDMETHODIMP C::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray *lppProblems)     \
    {                                                                                                 \
        ::DumpPropTags(lpPropTagArray, Korvex::Util::LogBits::Props);                                 \
        CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnAPI, KVX_OBJ_NAME(C, DeleteProps), \
                        IdText());                                                                    \
        HRESULT hr = Base::DeleteProps(lpPropTagArray, lppProblems);                                  \
        KVX_OBJ_LOG_FAILURE(C, DeleteProps, hr)                                                       \
        return hr;                                                                                    \
    }                                                                                                 \
    STDMETHODIMP C::GetPropList(ULONG ulFlags, LPSPropTagArray *lppPropTagArray)                      \
    {                                                                                                 \
        CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnAPI, KVX_OBJ_NAME(C, GetPropList), \
                        IdText());                                                                    \
        HRESULT hr = Base::GetPropList(ulFlags, lppPropTagArray);                                     \
        KVX_OBJ_LOG_FAILURE(C, GetPropList, hr)                                                       \
        if (SUCCEEDED(hr) && lppPropTagArray) {                                                       \
            ::DumpPropTags(*lppPropTagArray, Korvex::Util::LogBits::Props);                           \
        }                                                                                             \
        return hr;                                                                                    \
    }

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
