// A registry key under a root (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, or the
// root of another machine's registry): Open or Create a sub-key, then read and write its values
// with RegValue. The results are Win32 error codes (0 on success); only connecting to another
// machine and copying throw (Win32Error).
//   RegKey key(HKEY_LOCAL_MACHINE);
//   RegValue value;
//   if (key.Open(L"Software\\Korvex", KEY_READ) == 0 && key.QueryValue(L"GalSyncDisableAliases", value) == 0) ...
#pragma once

#include <windows.h>

#include <string>

#include "Errors/Win32Error.h"
#include "Holders/RegValue.h"

namespace Korvex::Util {

class RegKey {
public:
    explicit RegKey(HKEY root, const wchar_t *machine = nullptr) : m_hRoot(root), m_hKey(root)
    {
        if (machine && *machine && root) {
            m_machine = machine;
            Connect();
        }
    }
    // The same root and access, with the same sub-key opened again.
    RegKey(const RegKey &other)
        : m_hRoot(other.m_hRoot), m_hKey(other.m_hRoot), m_access(other.m_access), m_machine(other.m_machine)
    {
        if (!m_machine.empty()) {
            m_hRoot = other.m_hRootGiven;
            Connect();
        }
        if (!other.m_path.empty()) {
            ThrowIfWin32Error(Open(other.m_path.c_str(), other.m_access));
        }
    }
    RegKey &operator=(const RegKey &) = delete;
    ~RegKey()
    {
        CloseKey();
        if (m_bConnected) {
            RegCloseKey(m_hRoot);
        }
    }

    // Closes the sub-key opened before. On failure no key is open (reads and writes then fail).
    LONG Open(const wchar_t *path, REGSAM access)
    {
        CloseKey();
        HKEY key = nullptr;
        LONG error = RegOpenKeyExW(m_hRoot, path, 0, access, &key);
        return Opened(error, key, path, access);
    }
    // As Open, creating the key when it is missing.
    LONG Create(const wchar_t *path, REGSAM access)
    {
        CloseKey();
        HKEY key = nullptr;
        LONG error = RegCreateKeyExW(m_hRoot, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
        return Opened(error, key, path, access);
    }

    // Reads the value's type and bytes (a null name reads the key's default value). An empty
    // value is sized first; a value that grew meanwhile is read once more. Texts come back
    // terminated. On a failed size query the value is left empty with no type.
    LONG QueryValue(const wchar_t *name, RegValue &value)
    {
        if (!m_hKey) {
            return ERROR_INVALID_HANDLE;
        }
        std::vector<BYTE> &data = value.Data();
        DWORD type = REG_NONE;
        if (data.empty()) {
            DWORD size = 0;
            LONG error = RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, &size);
            if (error != ERROR_SUCCESS) {
                value.Clear();
                return error;
            }
            data.resize(size);
        }
        DWORD size = static_cast<DWORD>(data.size());
        LONG error = RegQueryValueExW(m_hKey, name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        if (error == ERROR_MORE_DATA || (error == ERROR_SUCCESS && size > data.size())) {
            data.resize(size);
            error = RegQueryValueExW(m_hKey, name, nullptr, &type, data.data(), &size);
        }
        if (error != ERROR_SUCCESS) {
            value.Clear();
            return error;
        }
        data.resize(size);
        value.SetType(type);
        value.Terminate();
        return ERROR_SUCCESS;
    }

    LONG SetValue(const wchar_t *name, const RegValue &value)
    {
        if (!m_hKey) {
            return ERROR_INVALID_HANDLE;
        }
        const std::vector<BYTE> &data = value.Data();
        return RegSetValueExW(m_hKey, name, 0, value.GetType(), data.empty() ? nullptr : data.data(),
                              static_cast<DWORD>(data.size()));
    }

    HKEY Handle() const { return m_hKey; }
    const std::wstring &Path() const { return m_path; }

private:
    void Connect()
    {
        m_hRootGiven = m_hRoot;
        HKEY remote = nullptr;
        ThrowIfWin32Error(static_cast<DWORD>(RegConnectRegistryW(m_machine.c_str(), m_hRootGiven, &remote)));
        m_hRoot = m_hKey = remote;
        m_bConnected = true;
    }
    void CloseKey()
    {
        if (m_hKey && m_hKey != m_hRoot) {
            RegCloseKey(m_hKey);
        }
        m_hKey = nullptr;
    }
    LONG Opened(LONG error, HKEY key, const wchar_t *path, REGSAM access)
    {
        m_path = path ? path : L"";
        m_access = access;
        if (error == ERROR_SUCCESS) {
            m_hKey = key;
        }
        return error;
    }

    HKEY m_hRoot;
    HKEY m_hKey;
    REGSAM m_access = 0;
    std::wstring m_path;
    std::wstring m_machine;
    HKEY m_hRootGiven = nullptr;
    bool m_bConnected = false;
};

}  // namespace Korvex::Util
