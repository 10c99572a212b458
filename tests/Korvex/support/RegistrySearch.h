// Whether some registry value under a key (or below it) holds a run of bytes: for tests that a
// secret never reaches the registry in the clear.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Korvex::Test {

inline bool RegistryHolds(HKEY root, const std::wstring &path, const std::vector<BYTE> &needle)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    wchar_t name[512];
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0; !found; ++i) {
        DWORD nameLength = 512;
        DWORD size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) {
            break;
        }
        found = std::search(data.begin(), data.begin() + size, needle.begin(), needle.end()) != data.begin() + size;
    }
    for (DWORD i = 0; !found; ++i) {
        DWORD nameLength = 512;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        found = RegistryHolds(key, name, needle);
    }
    RegCloseKey(key);
    return found;
}

// The text's UTF-16 bytes, without a terminator.
inline std::vector<BYTE> Utf16Bytes(const std::wstring &text)
{
    const BYTE *bytes = reinterpret_cast<const BYTE *>(text.data());
    return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
}

}  // namespace Korvex::Test
