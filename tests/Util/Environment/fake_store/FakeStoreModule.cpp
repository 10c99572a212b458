// A stand-in for the store provider's module in tests of the calls the utility library makes into it
// by name: Outlook works offline for the profile "offline"; switching offline succeeds for "ok".
#include <windows.h>

#include <cwchar>

extern "C" {

int WINAPI IsOutlookOffline_(const wchar_t *profileName)
{
    return wcscmp(profileName, L"offline") == 0 ? 1 : 0;
}

int WINAPI SetOutlookOffline_(const wchar_t *profileName)
{
    return wcscmp(profileName, L"ok") == 0 ? 1 : 0;
}
}
