// The test switch of the offline state stand-in. A profile's state lives in the current user's
// registry, so that any process can flip it and every offline object of that profile, in any
// process, follows and notifies its sinks:
//   HKCU\Software\KorvexTest\Offline\<profile name>, value "State" (REG_DWORD,
//   MAPIOFFLINE_STATE_OFFLINE or MAPIOFFLINE_STATE_ONLINE; absent means online).
// Writing the value directly works too; KvxTestSetOfflineState does the same and, when this
// process already has the profile's offline object, changes it at once.
#pragma once

#include <windows.h>

#define KVX_OFFLINE_SWITCH_KEY L"Software\\KorvexTest\\Offline"
#define KVX_OFFLINE_SWITCH_VALUE L"State"

// E_INVALIDARG for a null, empty or nested ("\") profile name or a state other than the two.
STDAPI KvxTestSetOfflineState(LPCWSTR pwszProfileName, ULONG ulState);
typedef HRESULT(STDAPICALLTYPE KVXTESTSETOFFLINESTATE)(LPCWSTR pwszProfileName, ULONG ulState);
