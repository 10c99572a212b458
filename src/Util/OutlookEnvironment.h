// What the libraries read about the Outlook installed for this user, and the names an
// administrator may give the product and its server.
#pragma once

#include "KvxExports.h"

namespace Korvex::Util {

// From HKCR\Outlook.Application\CurVer ("Outlook.Application.16" gives 16.0); 11.0 when Outlook's
// registration is missing. Read on every call.
KVXTOOLS_API void GetOutlookVersion(unsigned char &major, unsigned char &minor);

// The language of the system's texts: the setting KVXLanguage when it is set and honoured, else
// Outlook's LastUILanguage for the running version, else the user's default UI language.
KVXTOOLS_API unsigned long GetOutlookLanguage(int honourSetting);

// The setting KVXLanguage (0: Outlook's language is used).
KVXTOOLS_API unsigned long GetKVXLanguage();

// Capacity a caller's brand buffer must have: 30 characters and the terminator.
constexpr int cchBrand = 31;

// The product name ("Korvex" or CustomKorvexName) and the server name ("KXS" or CustomKXSName),
// read once per process. A custom name must hold 1 to 30 characters and differ from the default.
// The name is copied into the buffer when one is given; the result is 1 when it is custom.
KVXTOOLS_API int GetBrand(wchar_t *buffer);
KVXTOOLS_API int GetKXSBrand(wchar_t *buffer);

}  // namespace Korvex::Util
