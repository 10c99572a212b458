#include "StateSwitch.h"

#include <cwchar>

#include "KvxMapiOffline.h"
#include "KvxOfflineTestSwitch.h"
#include "common/HResultError.h"

namespace KvxOlmapi {

using KvxPlatform::HResultError;

namespace {

constexpr size_t kMaxKeyNameLength = 255;

}  // namespace

StateSwitch::StateSwitch(const std::wstring &profile)
    : m_path(KeyPath(profile)), m_key(Open(m_path))
{
}

StateSwitch::~StateSwitch()
{
    RegCloseKey(m_key);
}

bool StateSwitch::IsValidProfileName(const wchar_t *profile)
{
    if (profile == nullptr) {
        return false;
    }
    size_t length = wcslen(profile);
    return length > 0 && length <= kMaxKeyNameLength && wcschr(profile, L'\\') == nullptr;
}

bool StateSwitch::IsValidState(ULONG state)
{
    return state == MAPIOFFLINE_STATE_OFFLINE || state == MAPIOFFLINE_STATE_ONLINE;
}

ULONG StateSwitch::Read() const
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    LONG error = RegQueryValueExW(m_key, KVX_OFFLINE_SWITCH_VALUE, nullptr, &type,
                                  reinterpret_cast<BYTE *>(&value), &size);
    if (error != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value) || !IsValidState(value)) {
        return MAPIOFFLINE_STATE_ONLINE;
    }
    return value;
}

void StateSwitch::Write(ULONG state)
{
    DWORD value = state;
    LONG error = RegSetValueExW(m_key, KVX_OFFLINE_SWITCH_VALUE, 0, REG_DWORD,
                                reinterpret_cast<const BYTE *>(&value), sizeof(value));
    if (error == ERROR_KEY_DELETED) {
        // Someone removed the key under us: record the state in a new one.
        HKEY fresh = Open(m_path);
        RegCloseKey(m_key);
        m_key = fresh;
        error = RegSetValueExW(m_key, KVX_OFFLINE_SWITCH_VALUE, 0, REG_DWORD,
                               reinterpret_cast<const BYTE *>(&value), sizeof(value));
    }
    HResultError::CheckWin32(error);
}

void StateSwitch::WriteFor(const std::wstring &profile, ULONG state)
{
    StateSwitch(profile).Write(state);
}

bool StateSwitch::Watch(HANDLE event)
{
    const DWORD filter = REG_NOTIFY_CHANGE_LAST_SET;  // values set or deleted
    if (RegNotifyChangeKeyValue(m_key, FALSE, filter, event, TRUE) == ERROR_SUCCESS) {
        return true;
    }
    try {
        HKEY fresh = Open(m_path);
        RegCloseKey(m_key);
        m_key = fresh;
    } catch (const HResultError &) {
        return false;
    }
    return RegNotifyChangeKeyValue(m_key, FALSE, filter, event, TRUE) == ERROR_SUCCESS;
}

std::wstring StateSwitch::KeyPath(const std::wstring &profile)
{
    if (!IsValidProfileName(profile.c_str())) {
        throw HResultError(E_INVALIDARG);
    }
    return std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\" + profile;
}

HKEY StateSwitch::Open(const std::wstring &path)
{
    HKEY key = nullptr;
    HResultError::CheckWin32(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                             KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_NOTIFY, nullptr,
                                             &key, nullptr));
    return key;
}

}  // namespace KvxOlmapi
