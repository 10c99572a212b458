// Small questions about this client's configuration: settings under Software\Korvex (per user,
// then per machine, then the catalogue default), machine-wide switches, the BES edition, and the
// client's own size limits. Answers marked "cached" are read once per process; the others read
// the registry on every call. None of these fails: unreadable settings give their defaults.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Mapi {

// Settings (per user, per machine, catalogue default).
KVXRPC_API BOOL TurnOffInboxFailures();
KVXRPC_API BOOL SigSyncEnabled();
KVXRPC_API BOOL TagSyncEnabled();
KVXRPC_API BOOL PrefSyncEnabled();
KVXRPC_API BOOL SyncOnChangeEnabled();
KVXRPC_API BOOL IsLDAPEnabled();
// The buffer holds at least 261 characters; left untouched when the settings cannot be opened.
KVXRPC_API void GetLDAPServerName(wchar_t *buffer);
KVXRPC_API BOOL StorePassword();      // always TRUE in the BES edition
KVXRPC_API BOOL LocalRulesEnabled();  // always FALSE in the BES edition
KVXRPC_API BOOL IsAutoArchiveDisabled();                  // cached
KVXRPC_API BOOL IsCalendarAutoAddInvitesCheckDisabled();  // cached
KVXRPC_API BOOL IsCalHelperSyncAttendeeEditsEnabled();    // cached
KVXRPC_API ULONG GetMaxMimeBufferSize();                  // bytes; cached once non-zero
KVXRPC_API ULONG GetMaxKDBCount();                        // cached
KVXRPC_API ULONG GetMaxStoreCount();                      // cached
KVXRPC_API ULONGLONG GetAliasRefreshIntervalSecs();       // cached
// The client's attachment limit as it was before the store provider changed it; 0xFFFFFFFF unset.
KVXRPC_API ULONG GetPrevOLMaxAttSizeKB();
KVXRPC_API void SetPrevOLMaxAttSizeKB(ULONG kilobytes);
// 0 automatic GAL sync, 1 only when the user asks, 2 off. Migrates the older "DisableGalSync".
KVXRPC_API ULONG GetGALSyncMode();
// The subject prefix of a meeting an attendee declined ("X" unless set); cached.
KVXRPC_API void GetCalendarDeclinedPrefix(std::wstring &prefix);

// Machine-wide switches (HKLM\Software\Korvex, a non-zero DWORD).
KVXRPC_API BOOL IsSyncDisabled();
KVXRPC_API BOOL IsForceWaitSetUserUpdate();
KVXRPC_API BOOL CanDumpComErrorToFile();  // cached

// The edition.
KVXRPC_API BOOL IsBESKVX();            // cached
KVXRPC_API BOOL IsSingleUserBESKVX();  // cached
KVXRPC_API BOOL IsBES5();              // cached once the version is known
// The process is one of the BlackBerry server's (by its executable's name).
KVXRPC_API BOOL IsBlackBerry();
KVXRPC_API BOOL IsBESManagerProfile(const wchar_t *profile);
KVXRPC_API BOOL IsBESServerProfile(const wchar_t *profile);
KVXRPC_API BOOL IsCDOProfile(const wchar_t *profile);

// Message size limits of the server's mail transfer agent (per server name) and of the client.
KVXRPC_API ULONG GetKorvexMtaMaxMessageBytes(const wchar_t *server);
KVXRPC_API void SetKorvexMtaMaxMessageBytes(const wchar_t *server, ULONG bytes);
KVXRPC_API ULONG GetOLMaxAttSizeKB();
KVXRPC_API void SetOLMaxAttSizeKB(ULONG kilobytes);

// Whether the code means that the local store file is corrupt (the set is read once).
KVXRPC_API BOOL IsKDBCorruptErrorCode(HRESULT hr);

// Logged whenever a converter stamps a server id on an item.
KVXRPC_API void OnStampingKorId(LONG id);

}  // namespace Korvex::Mapi
