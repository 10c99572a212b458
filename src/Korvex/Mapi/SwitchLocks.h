// The two process-wide locks of the client switches: the switch lock (cached answers, the edition
// tests) and the lock of the client's own size settings. Both are re-entrant on their thread.
#pragma once

#include "Threading/CriticalSection.h"

namespace Korvex::Mapi::SwitchLocks {

Util::CriticalSection &Switches();
Util::CriticalSection &OutlookSettings();

}  // namespace Korvex::Mapi::SwitchLocks
