// The message-service entry points MAPI calls when a profile is created or configured.
#include <windows.h>
#include <mapispi.h>
#include <mapicode.h>

#include "Service.h"

// The account service.
extern "C" HRESULT WINAPI KMServiceEntry(HINSTANCE instance, LPMALLOC malloc, LPMAPISUP support, ULONG uiParam,
                                         ULONG flags, ULONG context, ULONG count, LPSPropValue values,
                                         LPPROVIDERADMIN admin, LPMAPIERROR *error)
{
    if (error) {
        *error = nullptr;
    }
    Korvex::Cfg::EntryArgs args;
    args.instance = instance;
    args.malloc = malloc;
    args.support = support;
    args.uiParam = uiParam;
    args.flags = flags;
    args.context = context;
    args.count = count;
    args.values = values;
    args.admin = admin;
    args.error = error;
    return Korvex::Cfg::ServiceEntry(args);
}

#define KVX_SERVICE_ENTRY(name)                                                                     \
    extern "C" HRESULT WINAPI name(HINSTANCE, LPMALLOC, LPMAPISUP, ULONG, ULONG, ULONG, ULONG,      \
                                   LPSPropValue, LPPROVIDERADMIN, LPMAPIERROR *lppMapiError)       \
    {                                                                                               \
        if (lppMapiError) {                                                                         \
            *lppMapiError = nullptr;                                                                \
        }                                                                                           \
        return MAPI_E_NO_SUPPORT;                                                                   \
    }

KVX_SERVICE_ENTRY(KMServiceEntryBES)
KVX_SERVICE_ENTRY(KMServiceEntryDelegateStore)
KVX_SERVICE_ENTRY(KMServiceEntryEmbeddedStore)
KVX_SERVICE_ENTRY(PersonaServiceEntry)

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
