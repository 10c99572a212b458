// The client's MAPI library's wrapping functions: one wraps a MAPI folder or message in a
// forwarding object of the library, one tests whether an object is such a wrapper, one hands out
// the wrapped object. The SDK headers do not carry them.
//
// Here a wrapper is an object of its own that passes every call to the object it wraps, which it
// holds with one reference. It also answers IID_IKvxDdlWrapped, so that a test can tell a wrapper
// from the object inside it.
//
// The GUID is declared with DEFINE_GUID: in exactly one source file of a module, include
// <initguid.h> before this header to define it.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Test switch: a non-zero REG_DWORD "WrapFails" under HKCU\Software\KorvexTest\Olmapi makes
// HrCreateNewWrappedObject answer MAPI_E_NO_SUPPORT, so that callers' fall-backs can be tested.
#define KVX_OLMAPI_SWITCH_KEY L"Software\\KorvexTest\\Olmapi"
#define KVX_OLMAPI_WRAP_FAILS L"WrapFails"

// {5B0C6C2E-39A4-4E4B-9F53-5A1E4A0D7C11}
DEFINE_GUID(IID_IKvxDdlWrapped, 0x5b0c6c2e, 0x39a4, 0x4e4b, 0x9f, 0x53, 0x5a, 0x1e, 0x4a, 0x0d, 0x7c, 0x11);

struct IKvxDdlWrapped : public IUnknown {
    // The wrapped object, with one reference added.
    virtual HRESULT STDMETHODCALLTYPE GetWrapped(IUnknown **ppUnwrapped) = 0;
};

// Wraps the object for the interface (IID_IMAPIFolder or IID_IMessage; the object must answer it).
// The other arguments are the library's own; the client passes 2, 1, null and 1. The wrapper comes
// back in *ppWrapped with one reference. E_INVALIDARG for a null object, id or result pointer,
// MAPI_E_INTERFACE_NOT_SUPPORTED for another interface.
STDAPI HrCreateNewWrappedObject(void *pvUnwrapped, ULONG ulWrappedFlags, ULONG ulUnwrappedFlags, GUID *const pIID,
                                ULONG *pulReserved, BOOL fCheckWrap, void **ppWrapped);
// Non-zero for a wrapper made by HrCreateNewWrappedObject.
STDAPI_(BOOL) FDDLIsDDLWrappedObj(IUnknown *pUnk);
// The object inside a wrapper, with one reference added; MAPI_E_INVALID_PARAMETER for anything
// that is not a wrapper.
STDAPI UnwrapObjectAll(IUnknown *pUnk, IUnknown **ppUnwrapped);
