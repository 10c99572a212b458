// Switching Outlook to work offline on the system's behalf: before Outlook 2013 by pressing its
// "Work Offline" button through the object model on a worker thread, from 2013 on through the store
// provider; the connection manager is told in both cases. Only in Outlook, never embedded.
//   SwitchOutlookToOfflineMode(TRUE);   // waits up to 30 s for the worker, messages flowing
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

// Always S_OK.
KVXRPC_API HRESULT SwitchOutlookToOfflineMode(int wait);

}  // namespace Korvex::Mapi
