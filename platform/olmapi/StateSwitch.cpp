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

StateSwitch::Record StateSwitch::Read() const
{
    auto value = [&](const wchar_t *name, DWORD &out) {
        DWORD size = sizeof(out);
        DWORD type = 0;
        return RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE *>(&out), &size) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD && size == sizeof(out);
    };
    Record record{MAPIOFFLINE_STATE_ONLINE, 0};
    DWORD state = 0;
    if (value(KVX_OFFLINE_SWITCH_VALUE, state) && IsValidState(state)) {
        record.state = state;
    }
    DWORD flips = 0;
    if (value(KVX_OFFLINE_SWITCH_FLIPS, flips)) {
        record.flips = flips;
    }
    return record;
}

void StateSwitch::Set(const wchar_t *name, DWORD value)
{
    LONG error = RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    if (error == ERROR_KEY_DELETED) {
        // Someone removed the key under us: record the state in a new one.
        HKEY fresh = Open(m_path);
        RegCloseKey(m_key);
        m_key = fresh;
        error = RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    }
    HResultError::CheckWin32(error);
}

void StateSwitch::Flip(ULONG state)
{
    const DWORD flips = Read().flips + 1;
    Set(KVX_OFFLINE_SWITCH_VALUE, state);
    Set(KVX_OFFLINE_SWITCH_FLIPS, flips);
}

void StateSwitch::FlipFor(const std::wstring &profile, ULONG state)
{
    StateSwitch(profile).Flip(state);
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
