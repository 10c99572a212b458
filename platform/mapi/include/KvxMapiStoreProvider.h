// Declarations for message store providers that mingw-w64's MAPI headers lack, with their public
// values: the fast-shutdown interface of a provider, the support-mask bits (Unicode, HTML bodies) and
// logon flags of Unicode stores and the hidden-object property.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#ifndef STORE_UNICODE_OK
#define STORE_UNICODE_OK ((ULONG)0x00040000)
#endif
#ifndef STORE_ITEMPROC
#define STORE_ITEMPROC ((ULONG)0x00200000)
#endif
#ifndef STORE_HTML_OK
#define STORE_HTML_OK ((ULONG)0x00010000)
#endif

// Logon flags of a Unicode-format store.
#ifndef MDB_OST_LOGON_UNICODE
#define MDB_OST_LOGON_UNICODE ((ULONG)0x00000800)
#endif
#ifndef MDB_OST_LOGON_ANSI
#define MDB_OST_LOGON_ANSI ((ULONG)0x00001000)
#endif

#ifndef PR_ATTR_HIDDEN
#define PR_ATTR_HIDDEN PROP_TAG(PT_BOOLEAN, 0x10F4)
#endif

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
