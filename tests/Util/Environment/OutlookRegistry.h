// Outlook's registration (HKCR\Outlook.Application\CurVer) and its per-user options
// (HKCU\Software\Microsoft\Office\<version>\Outlook) as a test sets them; removed when it ends.
// The product's own sandbox leaves these keys alone.
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Test {

class OutlookRegistry {
public:
    // curVer: the registered version text ("Outlook.Application.16"), or null for none.
    explicit OutlookRegistry(const wchar_t *curVer, const wchar_t *officeVersion = L"16.0")
        : m_office(std::wstring(L"Software\\Microsoft\\Office\\") + officeVersion)
    {
        Clean();
        if (curVer) {
            SetValue(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", nullptr, REG_SZ, curVer,
                     (wcslen(curVer) + 1) * sizeof(wchar_t));
        }
    }
    ~OutlookRegistry() { Clean(); }
    OutlookRegistry(const OutlookRegistry &) = delete;
    OutlookRegistry &operator=(const OutlookRegistry &) = delete;

    // A value under the Outlook key of the version ("" for the key itself, or "\\Options\\Calendar").
    void SetDword(const wchar_t *below, const wchar_t *name, DWORD value)
    {
        SetValue(HKEY_CURRENT_USER, OutlookKey(below), name, REG_DWORD, &value, sizeof(value));
    }
    void SetString(const wchar_t *below, const wchar_t *name, const wchar_t *text)
    {
        SetValue(HKEY_CURRENT_USER, OutlookKey(below), name, REG_SZ, text, (wcslen(text) + 1) * sizeof(wchar_t));
    }
    void CreateKey(const wchar_t *below) { SetValue(HKEY_CURRENT_USER, OutlookKey(below), nullptr, REG_NONE, nullptr, 0); }
    bool KeyExists(const wchar_t *below) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, OutlookKey(below).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

private:
    std::wstring OutlookKey(const wchar_t *below) const { return m_office + L"\\Outlook" + below; }

    void Clean()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Outlook.Application");
        RegDeleteTreeW(HKEY_CURRENT_USER, m_office.c_str());
    }

    // type REG_NONE only creates the key.
    static void SetValue(HKEY root, const std::wstring &path, const wchar_t *name, DWORD type, const void *data,
                         size_t size)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            return;
        }
        if (type != REG_NONE) {
            RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), static_cast<DWORD>(size));
        }
        RegCloseKey(key);
    }

    std::wstring m_office;
};

}  // namespace Korvex::Test
