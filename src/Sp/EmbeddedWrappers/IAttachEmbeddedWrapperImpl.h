// An attachment of an embedded store: properties come out with the embedded store's identity, and
// an embedded message opened through OpenProperty is wrapped as a message of that store.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Com/ComWrapper.h"
#include "EmbeddedWrappers/EmbeddedIdentity.h"

namespace Korvex::Store::Wrappers {

class IAttachEmbeddedWrapperImpl : public Util::ComWrapper<IAttach, IID_IAttachment, IID_IMAPIProp> {
public:
    // Takes over the caller's reference on the inner object.
    IAttachEmbeddedWrapperImpl(IAttach *inner, const EmbeddedIdentity &identity);
    ~IAttachEmbeddedWrapperImpl() override;
    virtual HRESULT Initialize() { return S_OK; }

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    MAPI_IMAPIPROP_METHODS(override)

    IAttach *InnerObject() const { return Inner(); }

private:
    EmbeddedIdentity m_identity;
};

}  // namespace Korvex::Store::Wrappers
