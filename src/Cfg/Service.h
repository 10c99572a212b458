// The account service's entry (KMServiceEntry) and one configuration attempt: gather the settings
// from the profile, the registry and the caller, prove them against the server, write the profile,
// choose or move the local store file and hand it to the PST service.
#pragma once

#include <windows.h>
#include <mapispi.h>

namespace Korvex::Cfg {

// The ten arguments MAPI passes to a service entry.
struct EntryArgs {
    HINSTANCE instance = nullptr;
    LPMALLOC malloc = nullptr;
    LPMAPISUP support = nullptr;
    ULONG uiParam = 0;
    ULONG flags = 0;
    ULONG context = 0;
    ULONG count = 0;
    LPSPropValue values = nullptr;
    LPPROVIDERADMIN admin = nullptr;
    LPMAPIERROR *error = nullptr;
};

// User interface is allowed (SERVICE_UI_ALWAYS or SERVICE_UI_ALLOWED).
inline bool UiAllowed(ULONG flags)
{
    return (flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED)) != 0;
}

// Steps of KMServiceEntry; never throws.
HRESULT ServiceEntry(const EntryArgs &args);

// Set while a compaction-only call runs.
extern bool g_bCompactRequested;

// One attempt. reachedPerson tells the loop whether another attempt would meet a person (the sheet
// ran, or the silent logon failed so that the next attempt shows it).
HRESULT TryConfigureMessageService(HINSTANCE pstInstance, const EntryArgs &args, MSGSERVICEENTRY *pstEntry,
                                   LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER free,
                                   bool &reachedPerson);

// The service's store file exists.
bool KDBExists(IProviderAdmin *admin);

// The passed values are usable: no error slots, no null texts or byte arrays, the system's
// properties in their own types.
HRESULT CheckPassedValues(ULONG count, const SPropValue *values);

}  // namespace Korvex::Cfg
