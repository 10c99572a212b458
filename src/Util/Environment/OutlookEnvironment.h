// What the libraries read about the Outlook installed for this user, the settings that go with it,
// the calls into the store provider that ask Outlook for its online state, and the names an
// administrator may give the product and its server.
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

// From HKCR\Outlook.Application\CurVer ("Outlook.Application.16" gives 16.0); 11.0 when Outlook's
// registration is missing. Read on every call; throws Win32Error when HKCR itself cannot be opened.
KVXTOOLS_API void GetOutlookVersion(unsigned char &major, unsigned char &minor);

// The language of the system's texts: the KVXLanguage setting when set (and honoured), else
// Outlook's LastUILanguage, else the user's default UI language. Throws Win32Error when HKCU
// cannot be opened.
KVXTOOLS_API unsigned long GetOutlookLanguage(int honourSetting);
// Outlook's FirstDOW calendar option; 0 when there is none.
KVXTOOLS_API unsigned long GetFirstDayOfWeek();
// Outlook (2007 and later) with its scheduled send/receive switched off.
KVXTOOLS_API int IsOLScheduledSendRcvDisabled();
// Outlook's main window in Outlook, the foreground window elsewhere.
KVXTOOLS_API HWND FindClientWindow();

// Ask KVXSTORE32 (when it is loaded) whether Outlook works offline for the profile, or switch it
// offline; 0 in the BES edition, without a profile name, or when the module or export is missing.
KVXTOOLS_API int IsOutlookOfflineExport(const wchar_t *profileName);
KVXTOOLS_API int SetOutlookOfflineExport(const wchar_t *profileName);

// Settings: 0 (Outlook's language) by default; the delays before a sync after a change, in seconds.
// Each answers 0 when the settings keys cannot be opened.
KVXTOOLS_API unsigned long GetKVXLanguage();
KVXTOOLS_API unsigned long GetPreSyncDelaySecsForRemoteChange();
KVXTOOLS_API unsigned long GetPreSyncDelaySecsForLocalChange();

// Room a caller's brand buffer needs: 30 characters and the terminator.
constexpr int cchBrand = 31;

// The product name ("Korvex", or the setting CustomKorvexName) and the server name ("KXS", or
// CustomKXSName), decided on first use and kept for the life of the process. A custom name holds
// 1 to 30 characters and differs from the default. The name is copied into the buffer when one is
// given; the result is 1 when it is custom.
KVXTOOLS_API int GetBrand(wchar_t *buffer);
KVXTOOLS_API int GetKXSBrand(wchar_t *buffer);

}  // namespace Korvex::Util
