// Address-book containers of MAPI32.DLL as other modules see them. Every container of this MAPI, the
// session's root and the containers of its address-book providers, is one COM class: its IMAPIProp
// part is a property object the maker gives, and what it holds (its contents and hierarchy tables
// and the entries it opens, makes and deletes) comes from a source the maker implements. A client
// that changes a method of the class changes it for every container of the process.
#pragma once

#include <windows.h>
#include <mapidefs.h>

// {9A4E2C61-73B0-4D1F-8E55-2F06C3B9A1D4}
DEFINE_GUID(IID_IKvxABContainerSource, 0x9a4e2c61, 0x73b0, 0x4d1f, 0x8e, 0x55, 0x2f, 0x06, 0xc3, 0xb9, 0xa1, 0xd4);

// What a container holds. The container has checked the out-pointers (non-null, cleared) before it
// calls; a source answers MAPI_E_NO_SUPPORT for what it does not hold.
#undef INTERFACE
#define INTERFACE IKvxABContainerSource
DECLARE_INTERFACE_(IKvxABContainerSource, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, LPVOID *ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;
    STDMETHOD(GetContentsTable)(THIS_ ULONG ulFlags, LPMAPITABLE *lppTable) PURE;
    STDMETHOD(GetHierarchyTable)(THIS_ ULONG ulFlags, LPMAPITABLE *lppTable) PURE;
    STDMETHOD(OpenEntry)(THIS_ ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                         ULONG *lpulObjType, LPUNKNOWN *lppUnk) PURE;
    STDMETHOD(CreateEntry)(THIS_ ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags,
                           LPMAPIPROP *lppMAPIPropEntry) PURE;
    STDMETHOD(DeleteEntries)(THIS_ LPENTRYLIST lpEntries, ULONG ulFlags) PURE;
    STDMETHOD(ResolveNames)(THIS_ LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                            LPFlagList lpFlagList) PURE;
};
#undef INTERFACE

#ifdef __cplusplus
extern "C" {
#endif

// A container over its properties and its source (it holds a reference on both).
STDAPI KvxCreateABContainer(LPMAPIPROP lpProps, IKvxABContainerSource *lpSource, LPABCONT *lppContainer);

#ifdef __cplusplus
}
#endif
