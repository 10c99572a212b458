// An address-book container of the contacts address book (the root, or a container that holds
// the store's contact folders, the "Global Address List" among them), as the address book's
// OpenEntry hook hands it out. Every call is forwarded; every contents table comes back as a
// KorvexABContTable, and in the BES edition the hierarchy table as a KorvexBESABHierTable and the
// GAL container (or a request without the name) as the global, read-only list.
//   auto *container = new KorvexABContainer2(inner);   // takes over the inner reference
//   container->AddRef();
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include "Com/ComWrapper.h"

namespace Korvex::Store {

class KorvexABContainer2
    : public Util::ComWrapper<IABContainer, IID_IABContainer, IID_IMAPIContainer, IID_IMAPIProp> {
public:
    explicit KorvexABContainer2(IABContainer *inner);
    ~KorvexABContainer2() override;

    STDMETHODIMP_(ULONG) Release() override;
    MAPI_IMAPIPROP_METHODS(override)
    MAPI_IMAPICONTAINER_METHODS(override)
    MAPI_IABCONTAINER_METHODS(override)

    IABContainer *InnerContainer() const { return Inner(); }
    const std::wstring &Identity() const { return IdText(); }
};

}  // namespace Korvex::Store
