// The personal-folders store provider's entry points.
#include <windows.h>
#include <mapispi.h>
#include <mapicode.h>

extern "C" HRESULT __cdecl MSProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER, LPALLOCATEMORE,
                                          LPFREEBUFFER, ULONG, ULONG, ULONG *, LPMSPROVIDER *lppMSProvider)
{
    if (lppMSProvider) {
        *lppMSProvider = nullptr;
    }
    return MAPI_E_NO_SUPPORT;
}

extern "C" HRESULT WINAPI PSTServiceEntry(HINSTANCE, LPMALLOC, LPMAPISUP, ULONG, ULONG, ULONG, ULONG,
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
