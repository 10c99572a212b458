// A MAPI object described in the log in a few lines: its entry id, its address, its class and
// names, its parent folder's name and its store's name. Each dump is switched by its own detail
// switch of the logger (folder, message, store information) and costs one test when it is off;
// DumpPropInfoEntryID opens the entry and hands it to the folder or message dump. Problems are
// warning lines; nothing is raised. The caption is the caller's and is not written.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

// withNames: also the parent folder's and the store's names (the store is needed for them).
KVXRPC_API void DumpFolderInfo(IMAPIProp *folder, IMsgStore *store, const char *caption, int withNames);
KVXRPC_API void DumpStoreInfo(IMsgStore *store, const char *caption);
// A folder or store given here is dumped as such.
KVXRPC_API void DumpMessageInfo(IMAPIProp *object, IMsgStore *store, const char *caption);
KVXRPC_API void DumpPropInfoEntryID(const SBinary &entryId, IMsgStore *store, const char *caption);

}  // namespace Korvex::Mapi
