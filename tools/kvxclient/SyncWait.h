// wait-sync: goes online when the run is not yet, then waits until the store's syncs are done
// (the store provider's sync-activity events) and the store has stopped changing, printing the
// folders and items so far; the store's sync token tells whether a sync came through.
#pragma once

#include <windows.h>

namespace KvxClient {

class ClientSession;

void WaitSync(ClientSession &client, DWORD timeoutSeconds);

}  // namespace KvxClient
