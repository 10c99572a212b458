// The inbox (receive folder of "IPM") of the profile's default message store, where the pending
// category renames wait for the keyword updater. The store is found in the message stores table of
// the process's MAPI session; both entry ids are looked up once per process. Store and inbox are
// opened through the global profile's support object with MAPI_MODIFY.
//   ScopedInterface<IMsgStore> store;
//   ScopedInterface<IMAPIFolder> inbox;
//   if (SUCCEEDED(OpenDefaultStoreInbox(store.Out(), inbox.Out()))) ...
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

// A pending rename message: its class, and the entry id of the store whose items carry the category.
constexpr const wchar_t *kRenameCategoryClass = L"IPM.Microsoft.PendingChange.RenameCategory";
constexpr ULONG PR_PENDING_RENAME_STORE_ENTRYID = 0x7CFF0102;

// Opens the entry through the support object; MAPI_E_INVALID_ENTRYID when it is not of the type.
KVXRPC_API HRESULT OpenEntryThroughSupport(IMAPISupport *support, const SBinary &entryId, ULONG wantedType,
                                           IUnknown **out);

// Both are the caller's to release; null on failure. E_FAIL without a support object,
// MAPI_E_NOT_FOUND without exactly one default store, MAPI_E_INVALID_ENTRYID when an entry opens
// as something else.
KVXRPC_API HRESULT OpenDefaultStoreInbox(IMsgStore **store, IMAPIFolder **inbox);
// Forgets the kept entry ids (the library's unload, and tests).
KVXRPC_API void ForgetDefaultStoreInbox();

}  // namespace Korvex::Mapi
