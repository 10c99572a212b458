// The store object of an embedded store, over the parent's inner store. The embedded store is a
// folder tree in the parent: "Embedded Stores" / the account's folder / "Root Folder" (and
// "Receive Folders" beside it). The store's own properties are the account folder's; GetProps
// answers with the embedded store's identity; entry ids go to the parent with the parent's key.
//   auto *store = new IMsgStoreEmbeddedWrapperImpl(parentStore, params, storeEntryId, embeddedKey);
//   hr = store->Initialize();   // opens or creates the folder tree
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Com/ComWrapper.h"
#include "EmbeddedWrappers/EmbeddedIdentity.h"
#include "ScopedInterface.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store::Wrappers {

class IMsgStoreEmbeddedWrapperImpl : public Util::ComWrapper<IMsgStore, IID_IMsgStore, IID_IMAPIProp> {
public:
    // Takes over the caller's reference on the parent store.
    IMsgStoreEmbeddedWrapperImpl(IMsgStore *inner, const Mapi::ProfileParams &params,
                                 const BYTE (&storeEntryId)[EmbeddedColumnMapper::kStoreEntryIdSize],
                                 const MAPIUID &embeddedKey);
    ~IMsgStoreEmbeddedWrapperImpl() override;

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    MAPI_IMAPIPROP_METHODS(override)
    MAPI_IMSGSTORE_METHODS(override)

    HRESULT Initialize();
    HRESULT OpenRootFolder();
    // Deletes the account folder with all its content; only the account removal path calls it.
    HRESULT DeleteRootFolder();
    HRESULT OpenReceiveFolderRootFolder(IMAPIFolder **out);
    HRESULT OpenReceiveFolderTable(ULONG flags, LPMAPITABLE *out);
    // The receive folder recorded for exactly this class (a copy the caller frees) and, when asked,
    // the id of the message that records it. MAPI_E_NOT_FOUND when there is none.
    HRESULT FindReceiveFolder(LPTSTR messageClass, ULONG flags, ULONG *cb, LPENTRYID *entryId, ULONG *cbMessage,
                              LPENTRYID *messageId);

    const EmbeddedIdentity &Identity() const { return m_identity; }
    // The inner store of the store this one lives in.
    IMsgStore *InnerObject() const { return Inner(); }

private:
    HRESULT OpenParentFolders(IMAPIFolder **root, IMAPIFolder **embeddedStores);

    EmbeddedIdentity m_identity;
    Util::ScopedInterface<IMAPIFolder> m_accountFolder;
    Util::ScopedInterface<IMAPIFolder> m_rootFolder;
    Util::CriticalSection m_csReceiveFolders;
};

}  // namespace Korvex::Store::Wrappers
