#include "ProfileRegistry.h"

#include "RegKey.h"
#include "common/HResultError.h"

#include <mapicode.h>

#include <cstdio>
#include <cwctype>

namespace KvxMapi::Profiles {

using KvxPlatform::HResultError;


namespace {

constexpr int kDefaultMajor = 16;
constexpr int kLastMessagingMajor = 14;
constexpr wchar_t kMessagingProfiles[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
constexpr size_t kMaxNameLength = 64;
constexpr wchar_t kDefaultValue[] = L"DefaultProfile";

void Check(LSTATUS status)
{
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    if (status == ERROR_ACCESS_DENIED) {
        throw HResultError(MAPI_E_NO_ACCESS);
    }
    if (status != ERROR_SUCCESS) {
        throw HResultError(MAPI_E_CALL_FAILED);
    }
}

bool SameText(const std::wstring &a, const std::wstring &b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

}  // namespace

int ProfileRegistry::ClientMajorVersion()
{
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", KEY_READ) != ERROR_SUCCESS) {
        return kDefaultMajor;
    }
    wchar_t text[256] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (::RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE *>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return kDefaultMajor;
    }
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    int major = 0;
    if (std::swscanf(text, L"OUTLOOK.APPLICATION.%d", &major) != 1 || major <= 0 || major > 255) {
        return kDefaultMajor;
    }
    return major;
}

std::wstring ProfileRegistry::OutlookKey()
{
    return L"Software\\Microsoft\\Office\\" + std::to_wstring(ClientMajorVersion()) + L".0\\Outlook";
}

namespace {

bool UsesMessagingKey() { return ProfileRegistry::ClientMajorVersion() <= kLastMessagingMajor; }

std::wstring OfficeProfilesKey() { return ProfileRegistry::OutlookKey() + L"\\Profiles"; }

bool KeyExists(const std::wstring &path)
{
    RegKey key;
    return key.Open(HKEY_CURRENT_USER, path, KEY_READ) == ERROR_SUCCESS;
}

// The keys that hold profiles, where new ones go first.
std::vector<std::wstring> ProfileFolders()
{
    if (UsesMessagingKey()) {
        return {kMessagingProfiles, OfficeProfilesKey()};
    }
    return {OfficeProfilesKey()};
}

// The keys whose "DefaultProfile" value names the default, the one written first.
std::vector<std::wstring> DefaultKeys()
{
    if (UsesMessagingKey()) {
        return {kMessagingProfiles, ProfileRegistry::OutlookKey()};
    }
    return {ProfileRegistry::OutlookKey()};
}

}  // namespace

std::wstring ProfileRegistry::ProfilesKey() { return ProfileFolders().front(); }

std::wstring ProfileRegistry::ProfileKey(const std::wstring &profile)
{
    const auto folders = ProfileFolders();
    for (const auto &folder : folders) {
        if (KeyExists(folder + L"\\" + profile)) {
            return folder + L"\\" + profile;
        }
    }
    return folders.front() + L"\\" + profile;
}

SCODE ProfileRegistry::CheckName(const std::wstring &profile)
{
    if (profile.empty() || profile.size() > kMaxNameLength || profile.find(L'\\') != std::wstring::npos) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return S_OK;
}

std::vector<std::wstring> ProfileRegistry::List()
{
    std::vector<std::wstring> names;
    for (const auto &folder : ProfileFolders()) {
        RegKey key;
        if (key.Open(HKEY_CURRENT_USER, folder, KEY_READ) != ERROR_SUCCESS) {
            continue;
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD length = 256;
            if (::RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            std::wstring found(name, length);
            bool listed = false;
            for (const auto &n : names) {
                listed = listed || SameText(n, found);
            }
            if (!listed) {
                names.push_back(std::move(found));
            }
        }
    }
    return names;
}

bool ProfileRegistry::Exists(const std::wstring &profile)
{
    if (FAILED(CheckName(profile))) {
        return false;
    }
    RegKey key;
    return key.Open(HKEY_CURRENT_USER, ProfileKey(profile), KEY_READ) == ERROR_SUCCESS;
}

std::wstring ProfileRegistry::CanonicalName(const std::wstring &profile)
{
    for (const auto &name : List()) {
        if (SameText(name, profile)) {
            return name;
        }
    }
    return profile;
}

void ProfileRegistry::Create(const std::wstring &profile)
{
    HResultError::Check(CheckName(profile));
    if (Exists(profile)) {
        throw HResultError(MAPI_E_NO_ACCESS);
    }
    RegKey key;
    Check(key.Create(HKEY_CURRENT_USER, ProfileKey(profile), KEY_ALL_ACCESS));
}

void ProfileRegistry::Remove(const std::wstring &profile)
{
    if (!Exists(profile)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    const bool wasDefault = SameText(DefaultProfile(), profile);
    Check(::RegDeleteTreeW(HKEY_CURRENT_USER, ProfileKey(profile).c_str()));
    ::RegDeleteKeyW(HKEY_CURRENT_USER, ProfileKey(profile).c_str());
    if (wasDefault) {
        SetDefaultProfile({});
    }
}

void ProfileRegistry::Copy(const std::wstring &from, const std::wstring &to)
{
    HResultError::Check(CheckName(to));
    if (!Exists(from)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    if (Exists(to)) {
        throw HResultError(MAPI_E_NO_ACCESS);
    }
    RegKey source;
    Check(source.Open(HKEY_CURRENT_USER, ProfileKey(from), KEY_READ));
    RegKey target;
    Check(target.Create(HKEY_CURRENT_USER, ProfileKey(to), KEY_ALL_ACCESS));
    LSTATUS status = ::RegCopyTreeW(source.Get(), nullptr, target.Get());
    if (status != ERROR_SUCCESS) {
        target = RegKey();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, ProfileKey(to).c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, ProfileKey(to).c_str());
        Check(status);
    }
}

void ProfileRegistry::Rename(const std::wstring &from, const std::wstring &to)
{
    const bool wasDefault = SameText(DefaultProfile(), from);
    if (SameText(from, to) && Exists(from)) {
        // Only the spelling changes: copy aside first.
        const std::wstring aside = L"~" + std::to_wstring(::GetCurrentProcessId()) + L"~";
        Copy(from, aside);
        Remove(from);
        Copy(aside, to);
        Remove(aside);
    } else {
        Copy(from, to);
        Remove(from);
    }
    if (wasDefault) {
        SetDefaultProfile(to);
    }
}

std::wstring ProfileRegistry::DefaultProfile()
{
    for (const auto &path : DefaultKeys()) {
        RegKey key;
        if (key.Open(HKEY_CURRENT_USER, path, KEY_READ) != ERROR_SUCCESS) {
            continue;
        }
        wchar_t text[kMaxNameLength + 2] = {};
        DWORD type = REG_NONE;
        DWORD size = sizeof(text) - sizeof(wchar_t);
        if (::RegQueryValueExW(key.Get(), kDefaultValue, nullptr, &type, reinterpret_cast<BYTE *>(text), &size) !=
                ERROR_SUCCESS ||
            type != REG_SZ) {
            continue;
        }
        std::wstring name = text;
        return Exists(name) ? CanonicalName(name) : std::wstring();
    }
    return {};
}

void ProfileRegistry::SetDefaultProfile(const std::wstring &profile)
{
    RegKey key;
    if (profile.empty()) {
        for (const auto &path : DefaultKeys()) {
            if (key.Open(HKEY_CURRENT_USER, path, KEY_SET_VALUE) == ERROR_SUCCESS) {
                ::RegDeleteValueW(key.Get(), kDefaultValue);
            }
        }
        return;
    }
    if (!Exists(profile)) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    const std::wstring name = CanonicalName(profile);
    Check(key.Create(HKEY_CURRENT_USER, DefaultKeys().front(), KEY_SET_VALUE));
    Check(::RegSetValueExW(key.Get(), kDefaultValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(name.c_str()),
                           static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))));
}

std::wstring ProfileRegistry::UidText(const MAPIUID &uid)
{
    wchar_t text[33];
    for (int i = 0; i < 16; ++i) {
        std::swprintf(text + 2 * i, 3, L"%02x", uid.ab[i]);
    }
    return std::wstring(text, 32);
}

bool ProfileRegistry::ParseUid(const std::wstring &text, MAPIUID &uid)
{
    if (text.size() != 32) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        unsigned value = 0;
        for (int j = 0; j < 2; ++j) {
            wchar_t c = static_cast<wchar_t>(std::towlower(text[2 * i + j]));
            unsigned d;
            if (c >= L'0' && c <= L'9') {
                d = c - L'0';
            } else if (c >= L'a' && c <= L'f') {
                d = c - L'a' + 10;
            } else {
                return false;
            }
            value = value * 16 + d;
        }
        uid.ab[i] = static_cast<BYTE>(value);
    }
    return true;
}

}  // namespace KvxMapi::Profiles
