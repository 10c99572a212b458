// The address book provider's entry points.
#include <windows.h>
#include <mapispi.h>
#include <mapicode.h>

extern "C" HRESULT __cdecl ABProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER, LPALLOCATEMORE,
                                          LPFREEBUFFER, ULONG, ULONG, ULONG *, LPABPROVIDER *lppABProvider)
{
    if (lppABProvider) {
        *lppABProvider = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

extern "C" HRESULT WINAPI ServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP, ULONG, ULONG, ULONG, ULONG,
                                       LPSPropValue, LPPROVIDERADMIN, LPMAPIERROR *lppMapiError)
{
    if (lppMapiError) {
        *lppMapiError = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
