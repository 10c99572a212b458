// What every wrapper of one embedded store knows of it, copied into each new wrapper: the node id
// of its root folder, the parent store's support mask, the account's profile parameters, the
// 68-byte store entry id, the embedded store's key (bytes 20..35 of that entry id) and the
// parent store's key (its PR_RECORD_KEY).
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "EmbeddedWrappers/EmbeddedColumnMapper.h"
#include "Mapi/ProfileParams.h"

namespace Korvex::Store::Wrappers {

struct EmbeddedIdentity {
    ULONG rootNodeId = 0;
    ULONG supportMask = 0;
    Mapi::ProfileParams params;
    BYTE storeEntryId[EmbeddedColumnMapper::kStoreEntryIdSize] = {};
    MAPIUID embeddedKey = {};
    MAPIUID parentKey = {};

    EmbeddedColumnMapper Mapper() const { return EmbeddedColumnMapper(rootNodeId, storeEntryId, embeddedKey); }
};

// Writes the embedded key into the object's PR_KORVEX_PROP_8661, resolved through the names
// registered for that key. E_FAIL after "Could not init named props" when none are registered.
HRESULT StampEmbeddedKey(IMAPIProp *object, const MAPIUID &embeddedKey);

// Only the embedded wrappers answer these: a CopyTo destination, a message given to SetLockState
// or the store of a context is recognised through them, never through the run-time type of a
// foreign object. {6B0C8E51-2F3A-4C77-9A1E-5D2B7C41E901} and its three neighbours.
inline constexpr IID kIidEmbeddedFolderWrapper = {0x6b0c8e51, 0x2f3a, 0x4c77, {0x9a, 0x1e, 0x5d, 0x2b, 0x7c, 0x41, 0xe9, 0x01}};
inline constexpr IID kIidEmbeddedMessageWrapper = {0x6b0c8e51, 0x2f3a, 0x4c77, {0x9a, 0x1e, 0x5d, 0x2b, 0x7c, 0x41, 0xe9, 0x02}};
inline constexpr IID kIidEmbeddedAttachWrapper = {0x6b0c8e51, 0x2f3a, 0x4c77, {0x9a, 0x1e, 0x5d, 0x2b, 0x7c, 0x41, 0xe9, 0x03}};
inline constexpr IID kIidEmbeddedStoreWrapper = {0x6b0c8e51, 0x2f3a, 0x4c77, {0x9a, 0x1e, 0x5d, 0x2b, 0x7c, 0x41, 0xe9, 0x04}};

// The inner object of an embedded wrapper of the class that answers iid, with one reference;
// null for any other object.
template <class Wrapper, class Inner>
Inner *InnerOfEmbeddedWrapper(void *object, const IID &iid)
{
    if (!object) {
        return nullptr;
    }
    void *answer = nullptr;
    if (FAILED(static_cast<IUnknown *>(object)->QueryInterface(iid, &answer)) || !answer) {
        return nullptr;
    }
    Wrapper *wrapper = static_cast<Wrapper *>(static_cast<Inner *>(answer));
    Inner *inner = wrapper->InnerObject();
    if (inner) {
        inner->AddRef();
    }
    wrapper->Release();
    return inner;
}

}  // namespace Korvex::Store::Wrappers
