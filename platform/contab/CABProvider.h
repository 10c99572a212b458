// IABProvider of the provider (ABProviderInit). Its logon registers the provider's two UIDs with the
// support object, so that MAPI routes both its own ids and wrapped ids to it, and reports the
// provider's status row.
#pragma once

#include "common/ComObject.h"

#include <mapiguid.h>
#include <mapispi.h>

namespace KvxContab {

class CABProvider final : public KvxPlatform::ComObject<CABProvider, IABProvider> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IABProvider; }

    STDMETHODIMP Shutdown(ULONG *lpulFlags) override;
    STDMETHODIMP Logon(LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName, ULONG ulFlags,
                       ULONG *lpulpcbSecurity, LPBYTE *lppbSecurity, LPMAPIERROR *lppMAPIError,
                       LPABLOGON *lppABLogon) override;
};

}  // namespace KvxContab
