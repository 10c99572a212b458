// The test switch of the offline state stand-in. Each process has its own offline state for a
// profile, as each running mail client has: IMAPIOffline::SetCurrentState changes it in that
// process only. A process starts in the state the profile's switch in the current user's registry
// records, and every process follows each later flip of the switch and notifies its sinks, so
// that a test can move every process of a profile at once:
//   HKCU\Software\KorvexTest\Offline\<profile name>, value "State" (REG_DWORD,
//   MAPIOFFLINE_STATE_OFFLINE or MAPIOFFLINE_STATE_ONLINE; absent means online), and "Flips"
//   (REG_DWORD), counted up by each flip of KvxTestSetOfflineState.
// KvxTestSetOfflineState flips the switch, so that every process hears it even when the switch
// already held the state, and changes this process's state at once. Writing "State" directly
// works too when its value changes.
#pragma once

#include <windows.h>

#define KVX_OFFLINE_SWITCH_KEY L"Software\\KorvexTest\\Offline"
#define KVX_OFFLINE_SWITCH_VALUE L"State"
#define KVX_OFFLINE_SWITCH_FLIPS L"Flips"

// E_INVALIDARG for a null, empty or nested ("\") profile name or a state other than the two.
STDAPI KvxTestSetOfflineState(LPCWSTR pwszProfileName, ULONG ulState);
typedef HRESULT(STDAPICALLTYPE KVXTESTSETOFFLINESTATE)(LPCWSTR pwszProfileName, ULONG ulState);
