// Things the rest of the system locates: the account's primary store (through the store
// provider's export GetPrimaryStoreEid, its entry id kept per profile), two named-property tests
// of a store, the process-wide MAPI session, a module search by name, the client's MAPI modules
// and the add-in library's registered path.
//   ScopedInterface<IMsgStore> store;
//   if (SUCCEEDED(GetPrimaryStore(store.Out(), profileName))) ...
#pragma once

#include <windows.h>
#include <mapix.h>

#include "KvxExports.h"
#include "ScopedInterface.h"

namespace Korvex::Mapi {

// The signature of the store provider's export.
using GetPrimaryStoreEidFn = HRESULT(WINAPI *)(BYTE **entryId, ULONG *size, const wchar_t *profileName);

// Opens the profile's primary store (a null or empty name: the global profile) through its
// support object.
KVXRPC_API HRESULT GetPrimaryStore(IMsgStore **store, const wchar_t *profileName);
// Forgets the kept entry ids (the store provider's unload, and tests).
KVXRPC_API void ForgetPrimaryStoreEids();
KVXRPC_API bool IsPrimaryKorvexStore(IMsgStore *store);
KVXRPC_API bool IsBESConfigInitialized(IMsgStore *store);

// The process-wide session, logged on once to the global profile; the holder gets a reference.
KVXRPC_API HRESULT GetGlobalMAPISession(Util::ScopedInterface<IMAPISession> &holder);
KVXRPC_API void ReleaseGlobalMAPISession();

// A loaded module whose path ends in "\" + name (ignoring case); null when none.
KVXRPC_API HMODULE OurGetModuleHandle(const wchar_t *moduleName);
// The folder of the client's MAPI (MAPISVC.INF), else the system folder; empty on failure.
KVXRPC_API void InitMAPIDir(char *directory, ULONG size);
// The module's full path beside MAPISVC.INF or beside a loaded MAPI library: the last path
// tried, or empty when a path does not fit (size in characters).
KVXRPC_API void GetMapiModuleFullPath(const wchar_t *moduleName, wchar_t *path, ULONG size);
// The add-in library's registered path, else "KVXAddin.dll"; looked up once.
KVXRPC_API const wchar_t *GetKVXAddinPath();

}  // namespace Korvex::Mapi
