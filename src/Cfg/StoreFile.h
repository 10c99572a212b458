// The local store file of a service: where it is (the store's entry id in the store provider's
// section), where a new or moved one goes, the PST provider's values for it, and the end of a move.
//   std::wstring path;
//   if (GetPSTPath(providerSection, path)) { ... }
//   SetPstPath(MSG_SERVICE_CONFIGURE, admin, support, &count, &values, L"Ann", L"ann@x.test", nullptr, &error);
#pragma once

#include <windows.h>
#include <mapispi.h>
#include <mapix.h>

#include <string>

#include "ServiceProps.h"

namespace Korvex::Cfg {

// The path held by the store's entry id after the PST provider's UID (bounded by the entry id).
bool GetPSTPath(IProfSect *section, std::wstring &path);
// The same from the two values; FALSE unless they are PR_ENTRYID and PR_MDB_PROVIDER.
bool GetPSTPath(const SPropValue &entryId, const SPropValue &provider, std::wstring &path);
bool KDBFileExists(IProfSect *section);
// The section's store file is the path (letter case aside).
bool IsCurrentPSTPath(const std::wstring &path, IProfSect *section);

// The external folder of store place 2 can be opened for adding folders; TRUE for place 1 or none.
bool IsKDBPathValid(IMAPIProp *config);
// The folder the user chose for store files (the profile's, else the KorvexKDBFolder setting).
bool GetKDBRoamingPath(IMAPIProp *object, wchar_t *buffer, ULONG bufferBytes);
// 0 everything, 1 headers first, 2 headers first and transport headers kept.
ULONG GetKDBDownloadSettings(IMAPIProp *object);

// The profile name as the store file's name: what a file name cannot hold becomes "_", and a
// device name or a name ending in a dot or blank gets "_" appended.
std::wstring StoreFileName(const std::wstring &profileName);
// The path of a new (or moved) store file.
bool ComputeNewKDBPath(IMAPIProp *object, std::wstring &path, const wchar_t *suffix, BOOL *moveTarget,
                       const wchar_t *accountName);

// Chooses the store path and prepares the PST provider's values for it (count and array in one
// buffer the caller frees with Korvex::Mapi::Memory::FreeBuffer). errorText, when given, may
// receive a constant text for the caller's MAPIERROR.
HRESULT SetPstPath(ULONG context, IProviderAdmin *admin, IMAPISupport *support, ULONG *count, SPropValue **values,
                   const wchar_t *displayText, const wchar_t *accountName, const wchar_t *suffix,
                   const wchar_t **errorText);

// Drops a pending move; with move, copies the old store to the section's new path and deletes the
// old files once the copies are complete.
bool FinishMovingFile(IProfSect *section, const wchar_t *oldPath, BOOL move, HRESULT result);
bool FinishUpdatingDelegateStores(IProfSect *section);

}  // namespace Korvex::Cfg
