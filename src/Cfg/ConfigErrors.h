// What the configuration hands back beside its result: the caller's MAPIERROR, the connection
// security text of the configuration object, and the delegate services' follow-ups.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Cfg {

// A zero-filled MAPIERROR whose text is a copy (UTF-16 with MAPI_UNICODE, else the ANSI code
// page); S_OK also when it cannot be allocated (the pointer is then null).
HRESULT BuildMapiError(ULONG flags, LPMAPIERROR *error, const wchar_t *text);
// PR_KORVEX_TRUST_CERT_UNTIL_LOCAL of the configuration object.
HRESULT SetTrustUntilLocal(IMAPIProp *config);

// The store files of the profile's delegate services follow the account's; 0 when all did.
ULONG MoveDelegateStores(const char *profileName, const SPropValue *target);
// The delegate and embedded services take the account's new settings; 0 when all did.
ULONG UpdateDelegateStores(const char *profileName, const SPropValue *mark);

}  // namespace Korvex::Cfg
