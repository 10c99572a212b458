#include "DispCall.h"

#include <oleauto.h>

#include "common/HResultError.h"

namespace KvxClient {

using KvxPlatform::HResultError;

namespace {

// Dereferences a by-reference variant into a copy the caller clears.
VARIANT Direct(const VARIANT &in)
{
    VARIANT out;
    VariantInit(&out);
    HResultError::Check(VariantCopyInd(&out, const_cast<VARIANT *>(&in)));
    return out;
}

bool Missing(const VARIANT &v)
{
    const VARIANT *direct = &v;
    if (V_VT(&v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(&v) != nullptr) {
        direct = V_VARIANTREF(&v);
    }
    return V_VT(direct) == VT_ERROR && V_ERROR(direct) == DISP_E_PARAMNOTFOUND;
}

}  // namespace

DispCall::DispCall(WORD flags, DISPPARAMS *params, VARIANT *result) : m_flags(flags), m_params(params), m_result(result)
{
    m_count = params ? params->cArgs : 0;
    if (IsPut() && m_count > 0) {
        // The put's value is the named DISPID_PROPERTYPUT argument, first in rgvarg.
        m_putValue = &params->rgvarg[0];
        --m_count;
    }
}

const VARIANT *DispCall::Slot(UINT i) const
{
    if (i >= m_count) {
        return nullptr;
    }
    // Positional arguments come after the named ones, right to left.
    return &m_params->rgvarg[Position(i)];
}

bool DispCall::Has(UINT i) const
{
    const VARIANT *slot = Slot(i);
    return slot != nullptr && !Missing(*slot);
}

VARTYPE DispCall::Type(UINT i) const
{
    if (!Has(i)) {
        return VT_EMPTY;
    }
    const VARIANT *slot = Slot(i);
    if (V_VT(slot) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(slot) != nullptr) {
        slot = V_VARIANTREF(slot);
    }
    return static_cast<VARTYPE>(V_VT(slot) & ~VT_BYREF);
}

VARIANT DispCall::Convert(const VARIANT &in, VARTYPE type, UINT position)
{
    VARIANT direct;
    try {
        direct = Direct(in);
    } catch (const HResultError &) {
        throw ArgumentError(DISP_E_TYPEMISMATCH, position);
    }
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &direct, 0, type);
    VariantClear(&direct);
    if (FAILED(hr)) {
        throw ArgumentError(hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH, position);
    }
    return out;
}

VARIANT DispCall::Coerced(UINT i, VARTYPE type) const
{
    const VARIANT *slot = Slot(i);
    if (slot == nullptr || Missing(*slot)) {
        throw ArgumentError(DISP_E_PARAMNOTFOUND, slot ? Position(i) : 0);
    }
    return Convert(*slot, type, Position(i));
}

long DispCall::Long(UINT i) const
{
    VARIANT v = Coerced(i, VT_I4);
    return V_I4(&v);
}

bool DispCall::Bool(UINT i, bool fallback) const
{
    if (!Has(i)) {
        return fallback;
    }
    VARIANT v = Coerced(i, VT_BOOL);
    return V_BOOL(&v) != VARIANT_FALSE;
}

std::wstring DispCall::Text(UINT i) const
{
    VARIANT v = Coerced(i, VT_BSTR);
    std::wstring text(V_BSTR(&v) ? V_BSTR(&v) : L"", V_BSTR(&v) ? SysStringLen(V_BSTR(&v)) : 0);
    VariantClear(&v);
    return text;
}

IDispatch *DispCall::Object(UINT i) const
{
    VARIANT v = Coerced(i, VT_UNKNOWN);
    IDispatch *object = nullptr;
    const HRESULT hr =
        V_UNKNOWN(&v) ? V_UNKNOWN(&v)->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&object)) : E_POINTER;
    VariantClear(&v);
    if (FAILED(hr)) {
        throw ArgumentError(DISP_E_TYPEMISMATCH, Position(i));
    }
    return object;
}

VARIANT DispCall::PutValue(VARTYPE type) const
{
    if (m_putValue == nullptr) {
        throw ArgumentError(DISP_E_PARAMNOTFOUND, 0);
    }
    return Convert(*m_putValue, type, 0);
}

void DispCall::ReturnLong(long value)
{
    if (m_result) {
        V_VT(m_result) = VT_I4;
        V_I4(m_result) = value;
    }
}

void DispCall::ReturnBool(bool value)
{
    if (m_result) {
        V_VT(m_result) = VT_BOOL;
        V_BOOL(m_result) = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
}

void DispCall::ReturnText(const std::wstring &value)
{
    if (m_result) {
        BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        if (text == nullptr) {
            throw std::bad_alloc();
        }
        V_VT(m_result) = VT_BSTR;
        V_BSTR(m_result) = text;
    }
}

void DispCall::ReturnObject(IDispatch *object)
{
    if (m_result) {
        V_VT(m_result) = VT_DISPATCH;
        V_DISPATCH(m_result) = object;
    } else if (object) {
        object->Release();
    }
}

void DispCall::ReturnUnknown(IUnknown *object)
{
    if (m_result) {
        V_VT(m_result) = VT_UNKNOWN;
        V_UNKNOWN(m_result) = object;
    } else if (object) {
        object->Release();
    }
}

}  // namespace KvxClient
