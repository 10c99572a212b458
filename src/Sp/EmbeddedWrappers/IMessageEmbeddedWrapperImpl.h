// A message of an embedded store: properties come out with the embedded store's identity, every
// save stamps the embedded key (PR_KORVEX_PROP_8661), and attachments are wrapped again.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Com/ComWrapper.h"
#include "EmbeddedWrappers/EmbeddedIdentity.h"

namespace Korvex::Store::Wrappers {

class IMessageEmbeddedWrapperImpl : public Util::ComWrapper<IMessage, IID_IMessage, IID_IMAPIProp> {
public:
    // Takes over the caller's reference on the inner object.
    IMessageEmbeddedWrapperImpl(IMessage *inner, const EmbeddedIdentity &identity);
    ~IMessageEmbeddedWrapperImpl() override;
    virtual HRESULT Initialize() { return S_OK; }

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    MAPI_IMAPIPROP_METHODS(override)
    MAPI_IMESSAGE_METHODS(override)

    IMessage *InnerObject() const { return Inner(); }

private:
    EmbeddedIdentity m_identity;
};

}  // namespace Korvex::Store::Wrappers
