// Turns a folder of the local store into a local-only folder, with everything below it: its
// contents are never synchronised again. The folder object of the store takes this over.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Sync {

void MakeLocalFolder(IMAPIFolder *folder, IMsgStore *innerStore);

}  // namespace Korvex::Sync
