// wait-sync: goes online when the run is not yet, then waits for the first sync run to end after
// that, as the store reports it (SyncOutcome.h), and for the store to stop changing, printing the
// folders and items so far. ClientError with the reason when the run failed or was stopped.
#pragma once

#include <windows.h>

namespace KvxClient {

class ClientSession;

void WaitSync(ClientSession &client, DWORD timeoutSeconds);

}  // namespace KvxClient
