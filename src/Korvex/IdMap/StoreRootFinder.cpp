/*
 * Opens a store's folder by reading an entry id from a store property and opening that entry for
 * modification. Both public functions go through one helper: one hands the open folder to the
 * caller, the other opens it as a check and copies out the entry id.
 */
#include "IdMap/StoreRootFinder.h"

#include <mapiutil.h>

#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "ScopedBuffer.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\StoreRootFinder.cpp";

using Util::ScopedBuffer;

// Opens the folder the store property names; its entry id stays in the holder.
HRESULT OpenNamedFolder(IMsgStore *store, ULONG tag, ScopedBuffer<SPropValue> &entryId, IMAPIFolder **folder,
                        const wchar_t *function)
{
    *folder = nullptr;
    if (!store) {
        return E_INVALIDARG;
    }
    HRESULT hr = HrGetOneProp(store, tag, entryId.Out());
    // A success code without a value becomes MAPI_E_NOT_FOUND, so callers do not see success with
    // no folder.
    if (FAILED(hr) || !entryId) {
        KVX_RPC_ERROR(function)(L"failed to read the folder's entry id: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    ULONG type = 0;
    IUnknown *opened = nullptr;
    hr = store->OpenEntry(entryId->Value.bin.cb, reinterpret_cast<LPENTRYID>(entryId->Value.bin.lpb), nullptr,
                          MAPI_MODIFY, &type, &opened);
    if (FAILED(hr)) {
        KVX_RPC_ERROR(function)(L"failed to open the folder: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // The entry id may name another kind of object, so the type is checked before the cast below;
    // the reference is dropped here because the caller gets none.
    if (type != MAPI_FOLDER) {
        opened->Release();
        return MAPI_E_INVALID_ENTRYID;
    }
    *folder = static_cast<IMAPIFolder *>(opened);
    return S_OK;
}

}  // namespace

HRESULT GetStoreRootFinder(IMsgStore *store, IMAPIFolder **folder)
{
    if (!folder) {
        return E_INVALIDARG;
    }
    ScopedBuffer<SPropValue> entryId;
    return OpenNamedFolder(store, PR_FINDER_ENTRYID, entryId, folder, L"Korvex::Mapi::GetStoreRootFinder");
}

HRESULT GetIpmSubtreeEntry(IMsgStore *store, CEntryID &entryId)
{
    ScopedBuffer<SPropValue> value;
    IMAPIFolder *folder = nullptr;
    HRESULT hr = OpenNamedFolder(store, PR_IPM_SUBTREE_ENTRYID, value, &folder, L"Korvex::Mapi::GetIpmSubtreeEntry");
    if (FAILED(hr)) {
        return hr;
    }
    // The id lives in value and not in the folder, so it can still be copied after this release.
    folder->Release();
    entryId = value->Value.bin;
    return entryId.IsEmpty() ? E_OUTOFMEMORY : S_OK;
}

}  // namespace Korvex::Mapi
