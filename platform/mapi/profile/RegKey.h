// Owns one open registry key.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace KvxMapi::Profiles {

class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : m_key(key) {}
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
    RegKey(RegKey &&other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    RegKey &operator=(RegKey &&other) noexcept
    {
        std::swap(m_key, other.m_key);
        return *this;
    }
    ~RegKey()
    {
        if (m_key) {
            ::RegCloseKey(m_key);
        }
    }

    // ERROR_SUCCESS, or the registry's error; the holder stays empty on failure.
    LSTATUS Open(HKEY root, const std::wstring &path, REGSAM access)
    {
        *this = RegKey();
        return ::RegOpenKeyExW(root, path.c_str(), 0, access, &m_key);
    }
    LSTATUS Create(HKEY root, const std::wstring &path, REGSAM access)
    {
        *this = RegKey();
        return ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access, nullptr, &m_key, nullptr);
    }

    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

}  // namespace KvxMapi::Profiles
