// The process-wide lock of the profile's persona accounts: the persona dialog and options page
// hold it while they are open, and the persona pass of a sync only tries to enter it.
//   Korvex::Util::AutoCriticalSection lock(Korvex::Util::g_csPersonas, 1);
//   if (lock.Left()) return;   // held elsewhere
#pragma once

#include "KvxExports.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Util {

KVXTOOLS_API extern CriticalSection g_csPersonas;

}  // namespace Korvex::Util
