// IProfAdmin: the profiles of the current user (see ProfileRegistry for where they live).
#pragma once

#include <windows.h>
#include <mapix.h>

#include "common/ComObject.h"

namespace KvxMapi::Profiles {

class CProfAdmin final : public KvxPlatform::ComObject<CProfAdmin, IProfAdmin> {
public:
    static bool Answers(REFIID riid);

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP GetProfileTable(ULONG ulFlags, LPMAPITABLE *lppTable) override;
    STDMETHODIMP CreateProfile(LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG_PTR ulUIParam,
                               ULONG ulFlags) override;
    STDMETHODIMP DeleteProfile(LPTSTR lpszProfileName, ULONG ulFlags) override;
    STDMETHODIMP ChangeProfilePassword(LPTSTR lpszProfileName, LPTSTR lpszOldPassword, LPTSTR lpszNewPassword,
                                       ULONG ulFlags) override;
    STDMETHODIMP CopyProfile(LPTSTR lpszOldProfileName, LPTSTR lpszOldPassword, LPTSTR lpszNewProfileName,
                             ULONG_PTR ulUIParam, ULONG ulFlags) override;
    STDMETHODIMP RenameProfile(LPTSTR lpszOldProfileName, LPTSTR lpszOldPassword, LPTSTR lpszNewProfileName,
                               ULONG_PTR ulUIParam, ULONG ulFlags) override;
    STDMETHODIMP SetDefaultProfile(LPTSTR lpszProfileName, ULONG ulFlags) override;
    STDMETHODIMP AdminServices(LPTSTR lpszProfileName, LPTSTR lpszPassword, ULONG_PTR ulUIParam, ULONG ulFlags,
                               LPSERVICEADMIN *lppServiceAdmin) override;

private:
};

}  // namespace KvxMapi::Profiles
