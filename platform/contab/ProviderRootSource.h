// The provider's root container (the one a null entry id opens): its hierarchy holds the one top
// container, "Outlook Address Book", which MAPI shows in the root of the session's address book.
#pragma once

#include "ContainerSourceBase.h"

namespace KvxContab {

class ProviderRootSource final : public ContainerSourceBase<ProviderRootSource> {
public:
    static ComPtr<IABContainer> Open(std::shared_ptr<ContabSession> session);

    STDMETHODIMP GetHierarchyTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;

private:
    explicit ProviderRootSource(std::shared_ptr<ContabSession> session) : ContainerSourceBase(std::move(session)) {}
};

}  // namespace KvxContab
