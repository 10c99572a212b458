// Where the profiles live: one key per profile, one sub-key per profile section named by its UID in
// 32 hex digits. The place follows the client's major version, from its registration
// (HKCR\Outlook.Application\CurVer, "Outlook.Application.16" gives 16; 16 when it is missing):
//   above 14: HKCU\Software\Microsoft\Office\<major>.0\Outlook\Profiles\<profile>, the default
//             profile in the value "DefaultProfile" of the Outlook key;
//   up to 14: HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows Messaging Subsystem
//             \Profiles\<profile>, the default profile in the value "DefaultProfile" of the Profiles
//             key. A profile (or default) that an earlier build left below the Office key is still
//             found there.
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
    // Where new profiles go.
    static std::wstring ProfilesKey();
    // Where an existing profile is (where a new one would go when it does not exist).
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
