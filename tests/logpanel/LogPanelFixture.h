// The log settings dialog made as the program makes it, through the UI seam, and driven by a
// script once it is up; the logging key's values as stored.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CKVXLogPanelDlg.h"
#include "RegistrySandbox.h"
#include "ScriptedUi.h"
#include "WindowDriver.h"

namespace Korvex::Test {

inline constexpr wchar_t kLogKey[] = L"Software\\Korvex\\Logging";

// A value as stored: its type and bytes.
struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const StoredValue &other) const = default;
};
using StoredValues = std::map<std::wstring, StoredValue>;

inline StoredValues Snapshot(HKEY root = HKEY_CURRENT_USER, const wchar_t *path = kLogKey)
{
    StoredValues values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[512] = {};
        DWORD nameLength = 512;
        StoredValue value;
        value.data.resize(4096);
        DWORD size = static_cast<DWORD>(value.data.size());
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &value.type, value.data.data(), &size) !=
            ERROR_SUCCESS) {
            break;
        }
        value.data.resize(size);
        values[name] = value;
    }
    RegCloseKey(key);
    return values;
}

inline StoredValue DwordValue(DWORD value)
{
    StoredValue stored{REG_DWORD, std::vector<BYTE>(sizeof(value))};
    memcpy(stored.data.data(), &value, sizeof(value));
    return stored;
}

inline StoredValue TextValue(const std::wstring &text)
{
    const BYTE *bytes = reinterpret_cast<const BYTE *>(text.c_str());
    return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

inline void Store(const std::wstring &name, const StoredValue &value, HKEY root = HKEY_CURRENT_USER,
                  const wchar_t *path = kLogKey)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    RegSetValueExW(key, name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    RegCloseKey(key);
}

// The stored DWORD, or 0xBAD when it is missing or of another kind.
inline DWORD StoredDword(const std::wstring &name, HKEY root = HKEY_CURRENT_USER, const wchar_t *path = kLogKey)
{
    const StoredValues values = Snapshot(root, path);
    auto found = values.find(name);
    if (found == values.end() || found->second.type != REG_DWORD || found->second.data.size() != sizeof(DWORD)) {
        return 0xBAD;
    }
    DWORD value = 0;
    memcpy(&value, found->second.data.data(), sizeof(value));
    return value;
}

// A key that its user may read but not change, as for a user without the rights to it; full
// access again when it goes, so that the sandbox can remove it.
class ReadOnlyKey {
public:
    ReadOnlyKey(HKEY root, const wchar_t *path) : m_root(root), m_path(path) { Protect(L"D:P(A;;KR;;;WD)"); }
    ~ReadOnlyKey() { Protect(L"D:P(A;;KA;;;WD)"); }
    ReadOnlyKey(const ReadOnlyKey &) = delete;
    ReadOnlyKey &operator=(const ReadOnlyKey &) = delete;

private:
    void Protect(const wchar_t *descriptor)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, WRITE_DAC | KEY_READ, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot protect the key";
            return;
        }
        PSECURITY_DESCRIPTOR security = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor, SDDL_REVISION_1, &security, nullptr)) {
            EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, security));
            LocalFree(security);
        }
        RegCloseKey(key);
    }

    HKEY m_root;
    std::wstring m_path;
};

// Runs the dialog through ui; the script drives it once it is initialised and shown, on its
// thread, and must end it (a script that stops at a fatal failure has it cancelled). The
// dialog's result.
inline INT_PTR RunLogPanel(ScriptedUi &ui, const std::function<void(WindowDriver &)> &script, bool deviceServer)
{
    ui.RunDialog([&script](HWND dialog) {
        ShowWindow(dialog, SW_SHOWNA);
        WindowDriver driver(dialog);
        script(driver);
        if (testing::Test::HasFatalFailure() && IsWindow(dialog)) {
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    LogPanel::CKVXLogPanelDlg dialog(deviceServer);
    return dialog.DoModal();
}

class LogPanelTest : public testing::Test {
protected:
    INT_PTR Run(const std::function<void(WindowDriver &)> &script, bool deviceServer = false)
    {
        return RunLogPanel(m_ui, script, deviceServer);
    }
    // The command of a button as its click sends it, also for a hidden one.
    static void Command(WindowDriver &driver, int id)
    {
        SendMessageW(driver.Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(driver.Window(), id)));
    }
    static std::wstring TempDirectory() { return LogPanel::LogPanelRegistry::TempDirectory(); }

    ScriptedUi m_ui;
};

}  // namespace Korvex::Test
