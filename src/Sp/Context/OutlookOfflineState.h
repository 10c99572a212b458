// Outlook's online/offline state of a profile, through the offline object of Outlook's MAPI
// library (OLMAPI32 after Outlook 2010, MSMAPI32 before). Only Outlook's own process asks it; the
// BES edition always counts as online.
//   if (IsOutlookOffline(profileName)) { ... }
#pragma once

#include <windows.h>

namespace Korvex::Store {

struct IMAPIOfflineMgr;

// A library of the host: the module already loaded in the process, else the one in the host's
// folder, else the system's (never one of the current folder). The caller frees it.
HMODULE LoadHostLibrary(const wchar_t *name);

// The profile's offline manager with one reference for the caller. E_INVALIDARG for a null
// profile name, E_POINTER for a null out pointer, E_FAIL when the library or its entry is missing.
HRESULT GetOfflineMgr(const wchar_t *profileName, IMAPIOfflineMgr **out);
// kOfflineStateOnline or kOfflineStateOffline (the state's offline bits).
HRESULT GetOutlookState(const wchar_t *profileName, ULONG &state);
// True only in Outlook when the profile's state reads offline; a failure to ask counts as online.
bool IsOutlookOffline(const wchar_t *profileName);
// Switches Outlook offline for the profile (never back online); true on success, only in Outlook.
bool SetOutlookOffline(const wchar_t *profileName);

}  // namespace Korvex::Store
