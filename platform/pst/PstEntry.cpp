// The personal-folders store provider's entry points.
#include "com/CMSProvider.h"

#include <windows.h>
#include <mapicode.h>
#include <mapispi.h>

extern "C" HRESULT __cdecl MSProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER lpAllocateBuffer,
                                          LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer, ULONG,
                                          ULONG ulMAPIVer, ULONG *lpulProviderVer, LPMSPROVIDER *lppMSProvider)
{
    if (!lppMSProvider || !lpulProviderVer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMSProvider = nullptr;
    *lpulProviderVer = CURRENT_SPI_VERSION;
    if (ulMAPIVer < CURRENT_SPI_VERSION) {
        return MAPI_E_VERSION;
    }
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    KvxMapi::Allocators alloc;
    alloc.allocate = lpAllocateBuffer;
    alloc.more = lpAllocateMore;
    alloc.free = lpFreeBuffer;
    *lppMSProvider = new (std::nothrow) KvxPst::CMSProvider(alloc);
    return *lppMSProvider ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

// The service entry of the personal-folders service: the store file is created at the first logon.
extern "C" HRESULT WINAPI PSTServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP, ULONG, ULONG, ULONG ulContext, ULONG,
                                          LPSPropValue, LPPROVIDERADMIN, LPMAPIERROR *lppMapiError)
{
    if (lppMapiError) {
        *lppMapiError = nullptr;
    }
    switch (ulContext) {
    case MSG_SERVICE_CREATE:
    case MSG_SERVICE_CONFIGURE:
    case MSG_SERVICE_DELETE: return S_OK;
    default: return MAPI_E_NO_SUPPORT;
    }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
