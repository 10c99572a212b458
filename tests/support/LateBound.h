// Calls on an object by name through IDispatch, as the product's late binding makes them.
//   LateBound application(host.Client());
//   LateBound inbox = application.Object(L"GetNamespace", {Arg(L"MAPI")}).Object(L"GetDefaultFolder", {Arg(6)});
//   EXPECT_EQ(L"Inbox", inbox.Text(L"Name"));
// Arguments go left to right and are cleared after the call; a failed call gives an empty result
// (and an empty LateBound), its HRESULT in LastResult().
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/ComPtr.h"

namespace Korvex::Test {

inline VARIANT Arg(long value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}
inline VARIANT Arg(int value) { return Arg(static_cast<long>(value)); }
inline VARIANT Arg(const wchar_t *text)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text);
    return v;
}
inline VARIANT Arg(IDispatch *object)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    if (object) {
        object->AddRef();
    }
    return v;
}
// A missing optional argument.
inline VARIANT Missing()
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

class LateBound {
public:
    LateBound() = default;
    explicit LateBound(IDispatch *object) : m_object(KvxPlatform::ComPtr<IDispatch>::Share(object)) {}
    explicit LateBound(KvxPlatform::ComPtr<IDispatch> object) : m_object(std::move(object)) {}

    IDispatch *Get() const { return m_object.Get(); }
    explicit operator bool() const { return static_cast<bool>(m_object); }
    HRESULT LastResult() const { return m_last; }

    // The raw call: result (may be null) receives the answer.
    HRESULT Call(const wchar_t *name, std::vector<VARIANT> args, VARIANT *result,
                 WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET, EXCEPINFO *exception = nullptr,
                 UINT *argError = nullptr) const
    {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        HRESULT hr = m_object ? m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) : E_POINTER;
        if (SUCCEEDED(hr)) {
            std::vector<VARIANT> reversed(args.rbegin(), args.rend());
            DISPID put = DISPID_PROPERTYPUT;
            const bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
            DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), isPut ? &put : nullptr,
                              static_cast<UINT>(reversed.size()), isPut ? 1u : 0u};
            hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception, argError);
        }
        for (VARIANT &arg : args) {
            VariantClear(&arg);
        }
        m_last = hr;
        return hr;
    }
    HRESULT Put(const wchar_t *name, VARIANT value) const
    {
        return Call(name, {value}, nullptr, DISPATCH_PROPERTYPUT);
    }

    LateBound Object(const wchar_t *name, std::vector<VARIANT> args = {}) const
    {
        VARIANT v = Result(name, std::move(args));
        LateBound out;
        if (V_VT(&v) == VT_DISPATCH && V_DISPATCH(&v)) {
            out.m_object = KvxPlatform::ComPtr<IDispatch>::Share(V_DISPATCH(&v));
        }
        out.m_last = m_last;
        VariantClear(&v);
        return out;
    }
    KvxPlatform::ComPtr<IUnknown> Unknown(const wchar_t *name) const
    {
        VARIANT v = Result(name, {});
        KvxPlatform::ComPtr<IUnknown> out;
        if ((V_VT(&v) == VT_UNKNOWN || V_VT(&v) == VT_DISPATCH) && V_UNKNOWN(&v)) {
            out = KvxPlatform::ComPtr<IUnknown>::Share(V_UNKNOWN(&v));
        }
        VariantClear(&v);
        return out;
    }
    std::wstring Text(const wchar_t *name, std::vector<VARIANT> args = {}) const
    {
        VARIANT v = Result(name, std::move(args));
        std::wstring out = V_VT(&v) == VT_BSTR && V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)))
                                                              : std::wstring();
        VariantClear(&v);
        return out;
    }
    long Long(const wchar_t *name, std::vector<VARIANT> args = {}) const
    {
        VARIANT v = Result(name, std::move(args));
        VARIANT n;
        VariantInit(&n);
        const long out = SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I4)) ? V_I4(&n) : -999;
        VariantClear(&v);
        return out;
    }
    bool Bool(const wchar_t *name, std::vector<VARIANT> args = {}) const
    {
        VARIANT v = Result(name, std::move(args));
        const bool out = V_VT(&v) == VT_BOOL && V_BOOL(&v) != VARIANT_FALSE;
        VariantClear(&v);
        return out;
    }

private:
    VARIANT Result(const wchar_t *name, std::vector<VARIANT> args) const
    {
        VARIANT v;
        VariantInit(&v);
        if (FAILED(Call(name, std::move(args), &v))) {
            VariantClear(&v);
        }
        return v;
    }

    KvxPlatform::ComPtr<IDispatch> m_object;
    mutable HRESULT m_last = S_OK;
};

}  // namespace Korvex::Test
