// Two folders of a store that the keyword updater searches with: the search root (the store's
// finder folder), under which search folders are made, and the IPM subtree the searches cover.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"
#include "Mapi/CEntryID.h"

namespace Korvex::Mapi {

// The finder folder opened with MAPI_MODIFY (the caller releases it); MAPI_E_INVALID_ENTRYID when
// the entry is not a folder.
KVXRPC_API HRESULT GetStoreRootFinder(IMsgStore *store, IMAPIFolder **folder);
// The IPM subtree's entry id, once it is shown to open as a folder; E_OUTOFMEMORY for an empty copy.
KVXRPC_API HRESULT GetIpmSubtreeEntry(IMsgStore *store, CEntryID &entryId);

}  // namespace Korvex::Mapi
