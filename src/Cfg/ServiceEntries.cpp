// The message-service entry points MAPI calls when a profile is created or configured.
#include <windows.h>
#include <mapispi.h>
#include <mapicode.h>

#define KVX_SERVICE_ENTRY(name)                                                                     \
    extern "C" HRESULT WINAPI name(HINSTANCE, LPMALLOC, LPMAPISUP, ULONG, ULONG, ULONG, ULONG,      \
                                   LPSPropValue, LPPROVIDERADMIN, LPMAPIERROR *lppMapiError)       \
    {                                                                                               \
        if (lppMapiError) {                                                                         \
            *lppMapiError = nullptr;                                                                \
        }                                                                                           \
        return MAPI_E_NO_SUPPORT;                                                                   \
    }

KVX_SERVICE_ENTRY(KMServiceEntry)
KVX_SERVICE_ENTRY(KMServiceEntryBES)
KVX_SERVICE_ENTRY(KMServiceEntryDelegateStore)
KVX_SERVICE_ENTRY(KMServiceEntryEmbeddedStore)
KVX_SERVICE_ENTRY(PersonaServiceEntry)

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
