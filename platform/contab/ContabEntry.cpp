// The contacts address book's entry points.
#include "CABProvider.h"
#include "ContabService.h"

#include <windows.h>
#include <mapicode.h>
#include <mapispi.h>

#include <new>

extern "C" HRESULT __cdecl ABProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER lpAllocateBuffer,
                                          LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer, ULONG,
                                          ULONG ulMAPIVer, ULONG *lpulProviderVer, LPABPROVIDER *lppABProvider)
{
    if (!lppABProvider || !lpulProviderVer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppABProvider = nullptr;
    *lpulProviderVer = CURRENT_SPI_VERSION;
    if (ulMAPIVer < CURRENT_SPI_VERSION) {
        return MAPI_E_VERSION;
    }
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppABProvider = new (std::nothrow) KvxContab::CABProvider();
    return *lppABProvider ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

extern "C" HRESULT WINAPI ServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP lpMAPISup, ULONG, ULONG, ULONG ulContext,
                                       ULONG cValues, LPSPropValue lpProps, LPPROVIDERADMIN lpProviderAdmin,
                                       LPMAPIERROR *lppMapiError)
{
    return KvxContab::ContabService::Run(lpMAPISup, ulContext, cValues, lpProps, lpProviderAdmin, lppMapiError);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
