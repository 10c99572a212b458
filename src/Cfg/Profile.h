// The service's settings in the profile: the service's own section, its store provider's section
// and the primary account service's section, read for the configuration object and written after
// the settings were proved against the server.
//   ULONG count = 0; SPropValue *values = nullptr;
//   GetServiceProfileInfo(admin, &count, &values);     // the server name carries ":port"
//   SetServiceProfileInfo(config, admin, &id, &name, &address, &changed, window, kKindPrimary, TRUE, 0);
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapix.h>

#include <string>

#include "ServiceProps.h"

namespace Korvex::Cfg {

// The section of the service's first provider of the resource type (33 store, 36 transport), opened
// for writing, and that provider's UID.
HRESULT OpenProviderSection(IProviderAdmin *admin, ULONG resourceType, MAPIUID *providerUid, IProfSect **section);
// The service section of the profile's account service (MAPI_E_USER_CANCEL: the profile has none).
HRESULT GetPrimaryProfileSection(IProviderAdmin *admin, IProfSect **section);

// The service's settings in one MAPI buffer, the password in the clear and the server name with its
// port; the caller frees the array with Korvex::Mapi::Memory::FreeBuffer.
HRESULT GetServiceProfileInfo(IProviderAdmin *admin, ULONG *count, SPropValue **values);
// The same of the primary service, for a delegate or embedded service.
HRESULT GetPrimaryServiceProfileInfo(IProviderAdmin *admin, ULONG *count, SPropValue **values, ULONG *serviceCount,
                                     ULONG *adminPort);
// The stored account id; MAPI_E_UNCONFIGURED (and the GUID untouched) when none is stored.
HRESULT GetKdbGUID(IProviderAdmin *admin, GUID *id);
// BES edition only: the service's PR_KORVEX_DISPLAY_NAME.
HRESULT GetServiceProfileAccountName(IProviderAdmin *admin, std::wstring &name);

// The registry's connection settings into the configuration object.
void AddRegistryConnectionSettings(IMAPIProp *config);

// Logs on with the configuration object's settings and writes the service section. The display name
// and address come back from Korvex::Mapi::Memory::CopyString (the caller frees them).
HRESULT SetServiceProfileInfo(IMAPIProp *config, IProviderAdmin *admin, GUID *accountId, wchar_t **displayName,
                              wchar_t **address, BOOL *accountChanged, HWND window, ULONG kind, BOOL goOnAfterError,
                              ULONG adminPort);
// Copies the connection settings into the service section without asking the server.
HRESULT UpdateServiceProfileSettings(IMAPIProp *config, IProviderAdmin *admin);

// "host[:port]" as typed: the host (1 to 255 characters) and the port (decimal 1-65535; none or 0
// gives 443 with a secure connection, else 80). MAPI_E_INVALID_PARAMETER for anything else.
HRESULT SplitServerName(const wchar_t *text, BOOL secure, std::wstring &host, ULONG &port);
// A manual proxy port: decimal 1-65535.
bool IsValidPortText(const wchar_t *text);

}  // namespace Korvex::Cfg
