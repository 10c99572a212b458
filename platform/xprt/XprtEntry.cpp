// The transport provider's entry point.
#include <windows.h>
#include <mapicode.h>
#include <mapispi.h>

#include "CXPProvider.h"

#include <new>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT __cdecl XPProviderInit(HINSTANCE, LPMALLOC, LPALLOCATEBUFFER lpAllocateBuffer,
                                          LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer, ULONG,
                                          ULONG ulMAPIVer, ULONG *lpulProviderVer, LPXPPROVIDER *lppXPProvider)
{
    if (!lpulProviderVer || !lppXPProvider) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppXPProvider = nullptr;
    *lpulProviderVer = CURRENT_SPI_VERSION;
    if (ulMAPIVer < CURRENT_SPI_VERSION) {
        return MAPI_E_VERSION;
    }
    if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) {
        return MAPI_E_INVALID_PARAMETER;
    }
    auto *provider = new (std::nothrow) KvxXprt::CXPProvider({lpAllocateBuffer, lpAllocateMore, lpFreeBuffer});
    if (!provider) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *lppXPProvider = provider;
    return S_OK;
}
