#include "CContabStatus.h"

#include "PropList.h"
#include "TopContainerSource.h"

#include <mapicode.h>
#include <mapitags.h>

namespace KvxContab {

using KvxPlatform::ComPtr;

void CContabStatus::Values(PropList &values)
{
    values.Text(PROP_ID(PR_DISPLAY_NAME_W), TopContainerSource::kName)
        .Text(PROP_ID(PR_PROVIDER_DISPLAY_W), TopContainerSource::kName)
        .Long(PROP_ID(PR_RESOURCE_METHODS), 0)
        .Long(PROP_ID(PR_STATUS_CODE), STATUS_AVAILABLE)
        .Text(PROP_ID(PR_STATUS_STRING_W), L"Available")
        .Long(PROP_ID(PR_OBJECT_TYPE), MAPI_STATUS);
}

ComPtr<IMAPIStatus> CContabStatus::Open()
{
    PropList values;
    Values(values);
    values.Long(PROP_ID(PR_RESOURCE_TYPE), MAPI_AB_PROVIDER);
    return ComPtr<IMAPIStatus>(new CContabStatus(values.ReadOnly().Detach()));
}

STDMETHODIMP CContabStatus::ValidateState(ULONG, ULONG) { return S_OK; }

STDMETHODIMP CContabStatus::SettingsDialog(ULONG, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CContabStatus::ChangePassword(LPTSTR, LPTSTR, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CContabStatus::FlushQueues(ULONG, ULONG, LPENTRYID, ULONG) { return MAPI_E_NO_SUPPORT; }

}  // namespace KvxContab
