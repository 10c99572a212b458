#include "CProviderAdmin.h"

#include "CProfSect.h"
#include "Profile.h"
#include "ProfileRegistry.h"
#include "ProviderTable.h"
#include "ServiceCatalogue.h"
#include "TextArg.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiguid.h>

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;


bool CProviderAdmin::Answers(REFIID riid) { return riid == IID_IProviderAdmin; }

STDMETHODIMP CProviderAdmin::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

STDMETHODIMP CProviderAdmin::GetProviderTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lppTable) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppTable = nullptr;
        if (ulFlags & ~MAPI_UNICODE) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        Profile profile(m_profile);
        return MakeProviderTable(profile.Providers(m_service), ulFlags, lppTable);
    });
}

STDMETHODIMP CProviderAdmin::CreateProvider(LPTSTR lpszProvider, ULONG cValues, LPSPropValue lpProps, ULONG,
                                            ULONG ulFlags, MAPIUID *lpUID)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpszProvider || !lpUID || (cValues && !lpProps)) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (ulFlags & ~MAPI_UNICODE) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        Profile profile(m_profile);
        if (!profile.Service(m_service)) {
            return MAPI_E_NOT_FOUND;
        }
        auto provider = ServiceCatalogue::Load().Provider(NarrowText(ArgText(lpszProvider, ulFlags)));
        if (!provider) {
            return MAPI_E_NOT_FOUND;
        }
        *lpUID = profile.AddProvider(m_service, m_serviceName, *provider, cValues, lpProps);
        return S_OK;
    });
}

STDMETHODIMP CProviderAdmin::DeleteProvider(LPMAPIUID lpUID)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpUID) {
            return MAPI_E_INVALID_PARAMETER;
        }
        Profile profile(m_profile);
        profile.RemoveProvider(m_service, *lpUID);
        return S_OK;
    });
}

STDMETHODIMP CProviderAdmin::OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                                LPPROFSECT *lppProfSect)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!ProfileRegistry::Exists(m_profile)) {
            return MAPI_E_NOT_FOUND;
        }
        return CProfSect::Open(m_profile, lpUID ? *lpUID : m_service, lpInterface, ulFlags, lppProfSect);
    });
}

}  // namespace KvxMapi::Profiles
