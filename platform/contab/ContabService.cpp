#include "ContabService.h"

#include "common/ComPtr.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

namespace KvxContab {

using KvxPlatform::ComPtr;
using KvxPlatform::HResultError;

namespace {

// The section of the service's address-book provider.
ComPtr<IProfSect> ProviderSection(IProviderAdmin *admin)
{
    ComPtr<IMAPITable> table;
    HResultError::Check(admin->GetProviderTable(0, table.Put()));
    SizedSPropTagArray(2, columns) = {2, {PR_PROVIDER_UID, PR_RESOURCE_TYPE}};
    LPSRowSet rows = nullptr;
    HResultError::Check(
        HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows));
    MAPIUID uid{};
    bool found = false;
    for (ULONG i = 0; i < rows->cRows && !found; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[0].ulPropTag == PR_PROVIDER_UID && v[0].Value.bin.cb == sizeof uid && v[1].ulPropTag == PR_RESOURCE_TYPE &&
            v[1].Value.l == MAPI_AB_PROVIDER) {
            std::memcpy(&uid, v[0].Value.bin.lpb, sizeof uid);
            found = true;
        }
    }
    FreeProws(rows);
    if (!found) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    ComPtr<IProfSect> section;
    HResultError::Check(admin->OpenProfileSection(&uid, nullptr, MAPI_MODIFY, section.Put()));
    return section;
}

}  // namespace

HRESULT ContabService::Run(LPMAPISUP, ULONG context, ULONG cValues, LPSPropValue props, LPPROVIDERADMIN admin,
                           LPMAPIERROR *error)
{
    if (error) {
        *error = nullptr;
    }
    if (context == MSG_SERVICE_DELETE || context == MSG_SERVICE_INSTALL || context == MSG_SERVICE_UNINSTALL) {
        return S_OK;
    }
    if (context != MSG_SERVICE_CREATE && context != MSG_SERVICE_CONFIGURE) {
        return MAPI_E_NO_SUPPORT;
    }
    if (!admin || (cValues && !props)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < cValues; ++i) {
        if (PROP_ID(props[i].ulPropTag) == PROP_ID(kSortFlag) && props[i].ulPropTag != kSortFlag) {
            return MAPI_E_INVALID_PARAMETER;
        }
    }
    return HResultError::Guard([&] {
        ComPtr<IProfSect> section = ProviderSection(admin);
        LPSPropValue current = nullptr;
        const bool hasFlag = SUCCEEDED(HrGetOneProp(section.Get(), kSortFlag, &current));
        MAPIFreeBuffer(current);
        if (!hasFlag) {
            SPropValue flag{};
            flag.ulPropTag = kSortFlag;
            flag.Value.b = FALSE;
            HResultError::Check(HrSetOneProp(section.Get(), &flag));
        }
        for (ULONG i = 0; i < cValues; ++i) {
            if (props[i].ulPropTag == kSortFlag) {
                HResultError::Check(HrSetOneProp(section.Get(), &props[i]));
            }
        }
        return section->SaveChanges(0);
    });
}

}  // namespace KvxContab
