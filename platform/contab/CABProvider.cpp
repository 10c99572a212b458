#include "CABProvider.h"

#include "CABLogon.h"
#include "CContabStatus.h"
#include "PropList.h"
#include "common/HResultError.h"

#include <mapicode.h>

namespace KvxContab {

using KvxPlatform::HResultError;

STDMETHODIMP CABProvider::Shutdown(ULONG *lpulFlags)
{
    if (lpulFlags) {
        *lpulFlags = 0;
    }
    return S_OK;
}

STDMETHODIMP CABProvider::Logon(LPMAPISUP lpMAPISup, ULONG, LPTSTR, ULONG, ULONG *lpulpcbSecurity,
                                LPBYTE *lppbSecurity, LPMAPIERROR *lppMAPIError, LPABLOGON *lppABLogon)
{
    if (!lpMAPISup || !lppABLogon) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppABLogon = nullptr;
    if (lpulpcbSecurity) {
        *lpulpcbSecurity = 0;
    }
    if (lppbSecurity) {
        *lppbSecurity = nullptr;
    }
    if (lppMAPIError) {
        *lppMAPIError = nullptr;
    }
    return HResultError::Guard([&] {
        auto session = std::make_shared<ContabSession>(lpMAPISup);
        MAPIUID provider = ContabIds::ProviderUid();
        MAPIUID wrapped = ContabIds::WrappedUid();
        HResultError::Check(lpMAPISup->SetProviderUID(&provider, 0));
        HResultError::Check(lpMAPISup->SetProviderUID(&wrapped, 0));
        PropList status;
        CContabStatus::Values(status);
        // A session without a status table has nowhere to show the row.
        lpMAPISup->ModifyStatusRow(status.Count(), status.Values(), 0);
        *lppABLogon = new CABLogon(std::move(session));
        return S_OK;
    });
}

}  // namespace KvxContab
