// The personal-folders store provider's entry points.
#include "com/CMSProvider.h"
#include "com/PstService.h"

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

// The service entry of the personal-folders service (PstService says what each context does).
extern "C" HRESULT WINAPI PSTServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP lpMAPISup, ULONG ulUIParam, ULONG ulFlags,
                                          ULONG ulContext, ULONG cValues, LPSPropValue lpProps,
                                          LPPROVIDERADMIN lpProviderAdmin, LPMAPIERROR *lppMapiError)
{
    return KvxPst::PstService::Run(lpMAPISup, ulUIParam, ulFlags, ulContext, cValues, lpProps, lpProviderAdmin,
                                   lppMapiError);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
