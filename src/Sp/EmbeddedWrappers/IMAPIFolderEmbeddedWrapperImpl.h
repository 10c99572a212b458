// A folder of an embedded store (its root folder with the root flag): properties come out with the
// embedded store's identity, entry ids and lists go in with the parent's key, and every object it
// hands out is wrapped again. Folders and messages it creates or changes carry the embedded key
// (PR_KORVEX_PROP_8661) before the caller sees them.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Com/ComWrapper.h"
#include "EmbeddedWrappers/EmbeddedIdentity.h"

namespace Korvex::Store::Wrappers {

class IMAPIFolderEmbeddedWrapperImpl : public Util::ComWrapper<IMAPIFolder, IID_IMAPIFolder, IID_IMAPIContainer, IID_IMAPIProp> {
public:
    // Takes over the caller's reference on the inner folder.
    IMAPIFolderEmbeddedWrapperImpl(IMAPIFolder *inner, BOOL root, const EmbeddedIdentity &identity);
    ~IMAPIFolderEmbeddedWrapperImpl() override;
    virtual HRESULT Initialize() { return S_OK; }

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    MAPI_IMAPIPROP_METHODS(override)
    MAPI_IMAPICONTAINER_METHODS(override)
    MAPI_IMAPIFOLDER_METHODS(override)

    IMAPIFolder *InnerObject() const { return Inner(); }

private:
    HRESULT Wrap(LONG kind, IUnknown **object) const;

    BOOL m_bRoot;
    EmbeddedIdentity m_identity;
};

}  // namespace Korvex::Store::Wrappers
