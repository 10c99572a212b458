// The message-service entry points MAPI calls when a profile is created or configured.
#include <windows.h>
#include <mapispi.h>
#include <mapicode.h>
#include <mapiwz.h>

#include <type_traits>

#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "PersonaService.h"
#include "Service.h"

namespace {

Korvex::Cfg::EntryArgs Arguments(HINSTANCE instance, LPMALLOC malloc, LPMAPISUP support, ULONG uiParam, ULONG flags,
                                 ULONG context, ULONG count, LPSPropValue values, LPPROVIDERADMIN admin,
                                 LPMAPIERROR *error)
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
    return args;
}

}  // namespace

// The account service.
extern "C" HRESULT WINAPI KMServiceEntry(HINSTANCE instance, LPMALLOC malloc, LPMAPISUP support, ULONG uiParam,
                                         ULONG flags, ULONG context, ULONG count, LPSPropValue values,
                                         LPPROVIDERADMIN admin, LPMAPIERROR *error)
{
    return Korvex::Cfg::ServiceEntry(
        Arguments(instance, malloc, support, uiParam, flags, context, count, values, admin, error));
}

// The persona services.
extern "C" HRESULT WINAPI PersonaServiceEntry(HINSTANCE instance, LPMALLOC malloc, LPMAPISUP support, ULONG uiParam,
                                              ULONG flags, ULONG context, ULONG count, LPSPropValue values,
                                              LPPROVIDERADMIN admin, LPMAPIERROR *error)
{
    return Korvex::Cfg::PersonaService(
        Arguments(instance, malloc, support, uiParam, flags, context, count, values, admin, error));
}

// The profile wizard's entry: no page of its own. MAPI calls it as a WIZARDENTRY (five arguments,
// the callee pops them on i686).
extern "C" ULONG WINAPI KMWizardEntry(HINSTANCE, LPTSTR *, DLGPROC *, LPMAPIPROP, LPVOID)
{
    CLogBlock block(Korvex::Util::LogBits::AreaMAPI, Korvex::Util::LogBits::FnAPI, L"KMWizardEntry", L"");
    return 0;
}
static_assert(std::is_same_v<decltype(KMWizardEntry), WIZARDENTRY>);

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

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
