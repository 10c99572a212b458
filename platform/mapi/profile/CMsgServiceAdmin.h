// IMsgServiceAdmin2 over one profile: its message service table, adding services from the catalogue
// (the service's entry runs with MSG_SERVICE_CREATE), configuring them (MSG_SERVICE_CONFIGURE, on
// the caller's thread), deleting them (MSG_SERVICE_DELETE first: a refusal keeps the service),
// copying and renaming them, their providers and profile sections.
#pragma once

#include "KvxMapiProfiles.h"
#include "LastError.h"
#include "common/ComObject.h"

#include <string>

namespace KvxMapi::Profiles {

class CMsgServiceAdmin final : public KvxPlatform::ComObject<CMsgServiceAdmin, IMsgServiceAdmin2> {
public:
    static bool Answers(REFIID riid);

    explicit CMsgServiceAdmin(std::wstring profile) : m_profile(std::move(profile)) {}

    // The profile behind an object of this class, or null for any other object.
    static const std::wstring *ProfileOf(IUnknown *object);

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP GetMsgServiceTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP CreateMsgService(LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam,
                                  ULONG ulFlags) override;
    STDMETHODIMP DeleteMsgService(LPMAPIUID lpUID) override;
    STDMETHODIMP CopyMsgService(LPMAPIUID lpUID, LPTSTR lpszDisplayName, LPCIID lpInterfaceToCopy,
                                LPCIID lpInterfaceDst, LPVOID lpObjectDst, ULONG_PTR ulUIParam,
                                ULONG ulFlags) override;
    STDMETHODIMP RenameMsgService(LPMAPIUID lpUID, ULONG ulFlags, LPTSTR lpszDisplayName) override;
    STDMETHODIMP ConfigureMsgService(LPMAPIUID lpUID, ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cValues,
                                     LPSPropValue lpProps) override;
    STDMETHODIMP OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags,
                                    LPPROFSECT *lppProfSect) override;
    STDMETHODIMP MsgServiceTransportOrder(ULONG cUID, LPMAPIUID lpUIDList, ULONG ulFlags) override;
    STDMETHODIMP AdminProviders(LPMAPIUID lpUID, ULONG ulFlags, LPPROVIDERADMIN *lppProviderAdmin) override;
    STDMETHODIMP SetPrimaryIdentity(LPMAPIUID lpUID, ULONG ulFlags) override;
    STDMETHODIMP GetProviderTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP CreateMsgServiceEx(LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam, ULONG ulFlags,
                                    LPMAPIUID lpuidService) override;

private:
    HRESULT Create(LPTSTR lpszService, LPTSTR lpszDisplayName, ULONG_PTR ulUIParam, ULONG ulFlags,
                   MAPIUID *created);

    std::wstring m_profile;
    LastError m_lastError;
};

}  // namespace KvxMapi::Profiles
