// Wraps an object of the parent store in the embedded wrapper of its kind, in place:
//   hr = WrapEmbeddedObject(EmbeddedColumnMapper::KindMessage, identity, &unknown);
// Kinds 1 store, 3 folder, -1 the embedded store's root folder, 5 message, 7 attachment; any
// other kind leaves the object as it is (S_OK). On success the pointer holds the wrapper with one
// reference; on failure the object is released and the pointer is null.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "EmbeddedWrappers/EmbeddedIdentity.h"

namespace Korvex::Store::Wrappers {

HRESULT WrapEmbeddedObject(LONG kind, const EmbeddedIdentity &identity, IUnknown **object);
HRESULT WrapEmbeddedObject(LONG kind, ULONG rootNodeId, ULONG supportMask, const Mapi::ProfileParams &params,
                           const BYTE (&storeEntryId)[EmbeddedColumnMapper::kStoreEntryIdSize],
                           const MAPIUID &embeddedKey, const MAPIUID &parentKey, IUnknown **object);

}  // namespace Korvex::Store::Wrappers
