// Keeps the contact address book (contab) and the address book's search path right for a store:
// the local GAL folder, Contacts and Suggested Contacts have contab entries shown as address
// books and are in the search path, the GAL is the default directory, and contab entries of the
// store whose folder is gone or is no longer a contact folder are removed. Also the profile
// values: a search path of fewer than two entries removed (BES edition), automatic choice of the
// directory switched off, a pending choice of contab's sort order applied once.
//   hr = FixContab(support, innerStore, TRUE, L"Work");
// Every failure is logged and returned; nothing throws.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "Mapi/CEntryID.h"

namespace Korvex::Store {

class IStoreContext;

// The folders one repair wants in contab.
using ContabEntryList = std::vector<Mapi::CEntryID>;

// The profile's key under HKEY_CURRENT_USER, by the host's version.
std::wstring ContabProfileKeyPath(const wchar_t *profileName);
// Splits the bytes of a PR_AB_SEARCH_PATH profile value (count, (length, offset) pairs, entry
// ids); false, with nothing split, when a count, offset or length does not fit the value.
bool SplitSearchPathValue(const BYTE *data, DWORD size, std::vector<std::vector<BYTE>> &entryIds);

HRESULT FixContab(IMAPISupport *support, IMsgStore *innerStore, BOOL primaryStore, const wchar_t *profileName);
// Contab's profile section, opened KEY_ALL_ACCESS (the caller closes it); null when not found.
HKEY FindContabProfSect(const std::wstring &profileKey);
void FixABSearchPath(const std::wstring &profileKey);
void UnsetChooseDirAuto(const std::wstring &profileKey);
HRESULT OpenContab(IAddrBook *addrBook, IABContainer **contab);
HRESULT GetRootAddrbookHT(IMAPIContainer *root, IMAPITable **table);
HRESULT UpdateContabAndSearchPath(IMAPISupport *support, IAddrBook *addrBook, IABContainer *contab, IMsgStore *store,
                                  ContabEntryList &entries);
HRESULT AddEntryToContabAndSearchPath(IAddrBook *addrBook, IABContainer *contab, IMsgStore *store, ULONG cbFolder,
                                      const BYTE *folderEntryId, BOOL writeSearchPath, IMAPISupport *support);
HRESULT RemoveEntryFromContabAndSearchPath(IAddrBook *addrBook, IABContainer *contab, ULONG cbEntry,
                                           const BYTE *entryId);
HRESULT WriteCacheToSearchPath(IAddrBook *addrBook);

// What a store context's FixContabForOneFolder and CommitSearchPathCache do, through the support
// object of the context's profile:
//   void StoreContext::CommitSearchPathCache() { Store::CommitSearchPathCache(*this); }
void FixContabForOneFolder(IStoreContext &context, IMsgStore *store, IMAPIFolder *folder);
void CommitSearchPathCache(IStoreContext &context);

}  // namespace Korvex::Store
