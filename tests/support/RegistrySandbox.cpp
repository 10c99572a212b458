#include "RegistrySandbox.h"

#include <stdexcept>

namespace Korvex::Test {

namespace {

void Check(LSTATUS status, const char *what)
{
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
    }
}

HKEY Create(HKEY root, const std::wstring &subKey)
{
    HKEY key = nullptr;
    Check(RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "RegCreateKeyExW");
    return key;
}

}  // namespace

void RegistrySandbox::Clean()
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        LSTATUS status = RegDeleteTreeW(root, kProductKey);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            Check(status, "RegDeleteTreeW");
        }
    }
}

void RegistrySandbox::SetDword(HKEY root, const std::wstring &subKey, const std::wstring &name, DWORD value)
{
    HKEY key = Create(root, subKey);
    LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                    sizeof(value));
    RegCloseKey(key);
    Check(status, "RegSetValueExW");
}

void RegistrySandbox::SetString(HKEY root, const std::wstring &subKey, const std::wstring &name,
                                const std::wstring &value)
{
    HKEY key = Create(root, subKey);
    LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    Check(status, "RegSetValueExW");
}

bool RegistrySandbox::KeyExists(HKEY root, const std::wstring &subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace Korvex::Test
