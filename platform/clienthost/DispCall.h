// One IDispatch::Invoke as a member sees it: its arguments by position from the left (missing
// ones, VT_ERROR DISP_E_PARAMNOTFOUND or beyond the count, take the member's default), coerced
// with VariantChangeType after dereferencing a by-reference argument, and its result. A wrong type
// throws ArgumentError with the argument's position as Invoke reports it.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace KvxClient {

// DISP_E_TYPEMISMATCH (or another dispatch code) for the argument at rgvarg index position.
class ArgumentError : public std::exception {
public:
    ArgumentError(HRESULT hr, UINT position) : m_hr(hr), m_position(position) {}
    HRESULT Code() const { return m_hr; }
    UINT Position() const { return m_position; }
    const char *what() const noexcept override { return "dispatch argument"; }

private:
    HRESULT m_hr;
    UINT m_position;
};

class DispCall {
public:
    DispCall(WORD flags, DISPPARAMS *params, VARIANT *result);

    bool IsPut() const { return (m_flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }
    // Positional arguments given (a put's value not counted).
    UINT Count() const { return m_count; }
    // Whether argument i (from 0, left to right) was given and is not marked missing.
    bool Has(UINT i) const;
    // The type of argument i as given, by-reference dereferenced (VT_EMPTY when missing).
    VARTYPE Type(UINT i) const;
    // Argument i coerced to type; throws ArgumentError when it is missing or does not convert.
    VARIANT Coerced(UINT i, VARTYPE type) const;
    long Long(UINT i) const;
    long Long(UINT i, long fallback) const { return Has(i) ? Long(i) : fallback; }
    bool Bool(UINT i, bool fallback) const;
    std::wstring Text(UINT i) const;
    std::wstring Text(UINT i, const std::wstring &fallback) const { return Has(i) ? Text(i) : fallback; }
    // An object argument (VT_DISPATCH or VT_UNKNOWN, also by reference), as a new IDispatch reference.
    IDispatch *Object(UINT i) const;
    // The value a put assigns, coerced.
    VARIANT PutValue(VARTYPE type) const;

    void ReturnLong(long value);
    void ReturnBool(bool value);
    void ReturnText(const std::wstring &value);
    // Takes over the reference (null gives VT_DISPATCH null: Nothing).
    void ReturnObject(IDispatch *object);
    void ReturnUnknown(IUnknown *object);

private:
    const VARIANT *Slot(UINT i) const;
    // The argument's index in rgvarg, as Invoke's puArgErr names it.
    UINT Position(UINT i) const { return (m_putValue ? 1 : 0) + m_count - 1 - i; }
    static VARIANT Convert(const VARIANT &in, VARTYPE type, UINT position);

    WORD m_flags;
    DISPPARAMS *m_params;
    VARIANT *m_result;
    UINT m_count;
    const VARIANT *m_putValue = nullptr;
};

}  // namespace KvxClient
