// Saves of the local store that matter to the server copy or to the client's view. In the BES
// edition every saved object gets a fresh change key, so that the BlackBerry server sees the
// change; failures are logged with the MAPI error.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"

namespace Korvex::Mapi {

// The current UTC time (high half, then low half, little-endian) and the object's
// PR_PARENT_ENTRYID, in a new MAPI buffer the caller frees. FALSE leaves out untouched.
KVXRPC_API BOOL GenerateChangeKey(IMAPIProp *object, SBinary &out);
// Writes a fresh PR_CHANGE_KEY (unsaved) in the BES edition; TRUE at once outside it.
KVXRPC_API BOOL UpdateChangeKey(IMAPIProp *object);
// SaveChanges with the flags; the result unchanged. quietOnConflict keeps MAPI_E_OBJECT_CHANGED
// out of the log.
KVXRPC_API HRESULT WrapSaveChanges(IMAPIProp *object, ULONG flags, BOOL quietOnConflict);

}  // namespace Korvex::Mapi
