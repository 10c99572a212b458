// Messages outside the mailbox: an empty or cloned message of the primary store's local-only
// folder "~Temporary" (deleted when its last reference goes), a message written out as a compound
// file, and MIME text written to a file.
//   IMessage *clone = nullptr;
//   if (SUCCEEDED(CloneMessage(item, &clone, profileName, store))) { ...; clone->Release(); }
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

KVXRPC_API HRESULT CreateTmpMsg(IMessage **out, const wchar_t *profileName);
// A null store opens the source's own store through the profile's support object.
KVXRPC_API HRESULT CloneMessage(IMessage *source, IMessage **out, const wchar_t *profileName, IMsgStore *store);
KVXRPC_API HRESULT WriteMessageToFile(IMessage *message, wchar_t *path);
KVXRPC_API HRESULT WriteMimeToFile(char *mime, wchar_t *path);

}  // namespace Korvex::Mapi
