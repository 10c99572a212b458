// IProviderAdmin of one message service: its providers, adding and removing them, and its profile
// sections (a null UID is the service's own section; the global section and any other UID open too).
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <atomic>
#include <string>

namespace KvxMapi::Profiles {

class CProviderAdmin final : public IProviderAdmin {
public:
    CProviderAdmin(std::wstring profile, const MAPIUID &service, std::wstring serviceName)
        : m_profile(std::move(profile)), m_service(service), m_serviceName(std::move(serviceName))
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP GetProviderTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP CreateProvider(LPTSTR lpszProvider, ULONG cValues, LPSPropValue lpProps, ULONG ulUIParam,
                                ULONG ulFlags, MAPIUID *lpUID) override;
    STDMETHODIMP DeleteProvider(LPMAPIUID lpUID) override;
    STDMETHODIMP OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                    LPPROFSECT *lppProfSect) override;

private:
    std::atomic<ULONG> m_refs{1};
    std::wstring m_profile;
    MAPIUID m_service;
    std::wstring m_serviceName;
};

}  // namespace KvxMapi::Profiles
