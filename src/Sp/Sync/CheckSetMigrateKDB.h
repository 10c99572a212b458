// The logon's check whether the local store file needs migrating to this version. No migration
// exists yet: the check logs what it was asked and changes nothing.
//   CheckSetMigrateKDB(innerStore, session->SetSupportKXS8() != FALSE);
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Sync {

void CheckSetMigrateKDB(IMsgStore *store, bool serverSupportsKxs8);

}  // namespace Korvex::Sync
