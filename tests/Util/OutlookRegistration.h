// Outlook's registration and its per-user settings, kept for a test and removed afterwards.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace Korvex::Test {

class OutlookRegistration {
public:
    // HKCR\Outlook.Application\CurVer, for example "Outlook.Application.16"; null registers nothing.
    explicit OutlookRegistration(const wchar_t *curVer)
    {
        if (!curVer) {
            return;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(curVer),
                           static_cast<DWORD>((wcslen(curVer) + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
        m_registered = true;
    }
    ~OutlookRegistration()
    {
        if (m_registered) {
            RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Outlook.Application");
        }
        for (const std::wstring &version : m_versions) {
            RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Microsoft\\Office\\" + version).c_str());
        }
    }
    OutlookRegistration(const OutlookRegistration &) = delete;
    OutlookRegistration &operator=(const OutlookRegistration &) = delete;

    // A value under HKCU\Software\Microsoft\Office\<version>\Outlook, or a sub-key of it.
    void SetUserValue(const std::wstring &version, const std::wstring &subKey, const wchar_t *name, DWORD type,
                      const void *data, DWORD size)
    {
        std::wstring path = L"Software\\Microsoft\\Office\\" + version + L"\\Outlook";
        if (!subKey.empty()) {
            path += L"\\" + subKey;
        }
        m_versions.push_back(version);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size);
            RegCloseKey(key);
        }
    }
    void SetUserDword(const std::wstring &version, const std::wstring &subKey, const wchar_t *name, DWORD value)
    {
        SetUserValue(version, subKey, name, REG_DWORD, &value, sizeof(value));
    }

private:
    bool m_registered = false;
    std::vector<std::wstring> m_versions;
};

}  // namespace Korvex::Test
