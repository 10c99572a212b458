#include "CProfAdmin.h"

#include "CMsgServiceAdmin.h"
#include "Profile.h"
#include "ProfileRegistry.h"
#include "TableRows.h"
#include "TextArg.h"
#include "common/HResultError.h"
#include "support/ServiceEntryCall.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>

#include <cwctype>

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;


namespace {

constexpr ULONG kNameFlags = MAPI_UNICODE;

std::wstring Lower(std::wstring text)
{
    for (auto &c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

}  // namespace

bool CProfAdmin::Answers(REFIID riid) { return riid == IID_IProfAdmin; }

STDMETHODIMP CProfAdmin::GetLastError(HRESULT, ULONG, LPMAPIERROR *lppMAPIError)
{
    if (!lppMAPIError) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppMAPIError = nullptr;
    return S_OK;
}

STDMETHODIMP CProfAdmin::GetProfileTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lppTable) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppTable = nullptr;
        if (ulFlags & ~MAPI_UNICODE) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        const std::wstring defaultName = Lower(ProfileRegistry::DefaultProfile());
        std::vector<TableRow> rows;
        for (const auto &name : ProfileRegistry::List()) {
            const std::wstring key = Lower(name);
            TableRow row;
            row.Bytes(PR_INSTANCE_KEY, key.data(), key.size() * sizeof(wchar_t))
                .Text(PR_DISPLAY_NAME_W, name)
                .Bool(PR_DEFAULT_PROFILE, !defaultName.empty() && key == defaultName);
            rows.push_back(std::move(row));
        }
        return MakeTableView(PR_INSTANCE_KEY, {PR_DISPLAY_NAME_W, PR_DEFAULT_PROFILE, PR_INSTANCE_KEY}, ulFlags, rows,
                             lppTable);
    });
}

STDMETHODIMP CProfAdmin::CreateProfile(LPTSTR lpszProfileName, LPTSTR, ULONG_PTR, ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpszProfileName) {
            return MAPI_E_INVALID_PARAMETER;
        }
        // Default services of the catalogue are not installed: profiles start empty.
        if (ulFlags & ~(kNameFlags | MAPI_DIALOG | MAPI_DEFAULT_SERVICES)) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        const std::wstring name = ArgText(lpszProfileName, ulFlags);
        ProfileRegistry::Create(name);
        try {
            Profile(name).Section(Profile::GlobalSectionUid()).Create();
        } catch (...) {
            ProfileRegistry::Remove(name);
            throw;
        }
        return S_OK;
    });
}

STDMETHODIMP CProfAdmin::DeleteProfile(LPTSTR lpszProfileName, ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpszProfileName) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (ulFlags & ~kNameFlags) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        const std::wstring name = ArgText(lpszProfileName, ulFlags);
        Profile profile(name);
        // Each service hears that it goes; the profile goes whatever they answer.
        for (const auto &service : profile.Services()) {
            Support::ServiceEntryCall::Run(profile.Name(), service, 0, 0, MSG_SERVICE_DELETE, 0, nullptr, nullptr);
        }
        ProfileRegistry::Remove(profile.Name());
        return S_OK;
    });
}

STDMETHODIMP CProfAdmin::ChangeProfilePassword(LPTSTR, LPTSTR, LPTSTR, ULONG) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP CProfAdmin::CopyProfile(LPTSTR lpszOldProfileName, LPTSTR, LPTSTR lpszNewProfileName, ULONG_PTR,
                                     ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpszOldProfileName || !lpszNewProfileName) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (ulFlags & ~(kNameFlags | MAPI_DIALOG)) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        ProfileRegistry::Copy(ArgText(lpszOldProfileName, ulFlags), ArgText(lpszNewProfileName, ulFlags));
        return S_OK;
    });
}

STDMETHODIMP CProfAdmin::RenameProfile(LPTSTR lpszOldProfileName, LPTSTR, LPTSTR lpszNewProfileName, ULONG_PTR,
                                       ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lpszOldProfileName || !lpszNewProfileName) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (ulFlags & ~(kNameFlags | MAPI_DIALOG)) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        ProfileRegistry::Rename(ArgText(lpszOldProfileName, ulFlags), ArgText(lpszNewProfileName, ulFlags));
        return S_OK;
    });
}

STDMETHODIMP CProfAdmin::SetDefaultProfile(LPTSTR lpszProfileName, ULONG ulFlags)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (ulFlags & ~kNameFlags) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        ProfileRegistry::SetDefaultProfile(ArgText(lpszProfileName, ulFlags));
        return S_OK;
    });
}

STDMETHODIMP CProfAdmin::AdminServices(LPTSTR lpszProfileName, LPTSTR, ULONG_PTR, ULONG ulFlags,
                                       LPSERVICEADMIN *lppServiceAdmin)
{
    return HResultError::Guard([&]() -> HRESULT {
        if (!lppServiceAdmin) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *lppServiceAdmin = nullptr;
        if (ulFlags & ~(kNameFlags | MAPI_DIALOG)) {
            return MAPI_E_UNKNOWN_FLAGS;
        }
        std::wstring name = ArgText(lpszProfileName, ulFlags);
        if (name.empty()) {
            name = ProfileRegistry::DefaultProfile();
        }
        Profile profile(name);
        *lppServiceAdmin = new CMsgServiceAdmin(profile.Name());
        return S_OK;
    });
}

}  // namespace KvxMapi::Profiles
