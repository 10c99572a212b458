// The three address-book methods the store provider replaces in the process: the session's
// IAddrBook::OpenEntry and PrepareRecips, and IABContainer::GetContentsTable of the class of the
// address book's root container. Each hook calls the method it replaced first, then adjusts its
// result. Patched once at the first interactive store logon, undone at unload or when the
// context manager asks.
//   PatchAddrBook(support);          // S_OK also when already patched
//   UnpatchAddrBook(false);          // always S_OK
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>
#include <mapix.h>

#include "Context/CVTBLPatcher.h"

namespace Korvex::Store {

HRESULT PatchAddrBook(IMAPISupport *support);
// withoutLock restores the slots without the patcher's lock (the library's unload).
HRESULT UnpatchAddrBook(bool withoutLock);
bool IsAddrBookPatched();

// The tables the patcher applies.
const VtblPatchTable &AddrBookPatchTable();
const VtblPatchTable &ABContainerPatchTable();

HRESULT STDMETHODCALLTYPE Hook_AddrBookOpenEntry(IAddrBook *self, ULONG cbEntryID, LPENTRYID lpEntryID,
                                                 LPCIID lpInterface, ULONG ulFlags, ULONG *lpulObjType,
                                                 LPUNKNOWN *lppUnk);
HRESULT STDMETHODCALLTYPE Hook_AddrBookPrepareRecips(IAddrBook *self, ULONG ulFlags, LPSPropTagArray lpPropTagArray,
                                                     LPADRLIST lpRecipList);
HRESULT STDMETHODCALLTYPE Hook_ABContainerGetContentsTable(IABContainer *self, ULONG ulFlags, LPMAPITABLE *lppTable);

}  // namespace Korvex::Store
