// The fast-shutdown interface of a MAPI provider, which the platform headers lack (its public
// identifier and methods). One source file of a module defines the identifier (initguid.h).
#pragma once

#include <windows.h>
#include <unknwn.h>

#ifndef KVX_IMAPIPROVIDERSHUTDOWN_DECLARED
#define KVX_IMAPIPROVIDERSHUTDOWN_DECLARED

// {00020398-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IMAPIProviderShutdown, 0x00020398, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#undef INTERFACE
#define INTERFACE IMAPIProviderShutdown
DECLARE_INTERFACE_(IMAPIProviderShutdown, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID *ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(QueryFastShutdown)(THIS) PURE;
    STDMETHOD(NotifyProcessShutdown)(THIS) PURE;
    STDMETHOD(DoFastShutdown)(THIS) PURE;
};
#undef INTERFACE

typedef IMAPIProviderShutdown *LPMAPIPROVIDERSHUTDOWN;

#endif
