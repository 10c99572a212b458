// Moving the pairs of the two older in-store id maps into the item map file.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

class IdMapper;

// The pairs of "~KorvexIdMap" into mapper's backend, in ascending server-id order; the folder is
// deleted once every pair is recorded, so a failed run is repeated at the next start.
KVXRPC_API void MigrateIdMapper(IMsgStore *store, IdMapper *mapper);
// The pairs of "~IdMapper" into the store's item map (its file named without the display name);
// the folder stays. 0 on success.
KVXRPC_API HRESULT MigrateMsgMapperToFileMapper(IMsgStore *store);

}  // namespace Korvex::Mapi
