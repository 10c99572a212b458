// Where the profiles live: HKCU\Software\Microsoft\Office\<major>.0\Outlook\Profiles\<profile>, one
// sub-key per profile section named by its UID in 32 hex digits. The major version follows the
// client's registration (HKCR\Outlook.Application\CurVer, "Outlook.Application.16" gives 16; 16
// when it is missing). The default profile is the value "DefaultProfile" of the Outlook key.
#pragma once

#include "common/HResultError.h"

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;

class ProfileRegistry {
public:
    static int ClientMajorVersion();
    static std::wstring OutlookKey();
    static std::wstring ProfilesKey();
    static std::wstring ProfileKey(const std::wstring &profile);

    // MAPI_E_INVALID_PARAMETER for an empty name, one longer than 64 characters or one holding a
    // backslash.
    static SCODE CheckName(const std::wstring &profile);
    static std::vector<std::wstring> List();
    static bool Exists(const std::wstring &profile);
    // The name as the registry spells it (lookups ignore case).
    static std::wstring CanonicalName(const std::wstring &profile);
    // These throw HResultError: MAPI_E_NOT_FOUND for a missing profile, MAPI_E_NO_ACCESS when the
    // new name is taken.
    static void Create(const std::wstring &profile);
    static void Remove(const std::wstring &profile);
    static void Copy(const std::wstring &from, const std::wstring &to);
    static void Rename(const std::wstring &from, const std::wstring &to);
    // Empty when there is none or it names a missing profile.
    static std::wstring DefaultProfile();
    // An empty name clears the default.
    static void SetDefaultProfile(const std::wstring &profile);

    static std::wstring UidText(const MAPIUID &uid);
    static bool ParseUid(const std::wstring &text, MAPIUID &uid);
};

}  // namespace KvxMapi::Profiles
