// IProviderAdmin of one message service: its providers, adding and removing them, and its profile
// sections (a null UID is the service's own section; the global section and any other UID open too).
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include "common/ComObject.h"

namespace KvxMapi::Profiles {

class CProviderAdmin final : public KvxPlatform::ComObject<CProviderAdmin, IProviderAdmin> {
public:
    static bool Answers(REFIID riid);

    CProviderAdmin(std::wstring profile, const MAPIUID &service, std::wstring serviceName)
        : m_profile(std::move(profile)), m_service(service), m_serviceName(std::move(serviceName))
    {
    }

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP GetProviderTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP CreateProvider(LPTSTR lpszProvider, ULONG cValues, LPSPropValue lpProps, ULONG ulUIParam,
                                ULONG ulFlags, MAPIUID *lpUID) override;
    STDMETHODIMP DeleteProvider(LPMAPIUID lpUID) override;
    STDMETHODIMP OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                    LPPROFSECT *lppProfSect) override;

private:
    std::wstring m_profile;
    MAPIUID m_service;
    std::wstring m_serviceName;
};

}  // namespace KvxMapi::Profiles
