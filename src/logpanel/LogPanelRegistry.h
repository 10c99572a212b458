// The log settings in the registry: the per-user key Software\Korvex\Logging, held open while the
// dialog lives, read with the factory value written for each missing value, and written at Save;
// and the legacy machine value verboseLogging, removed where the user may.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "LogPanelRules.h"
#include "LogPanelValues.h"

namespace Korvex::LogPanel {

class LogPanelRegistry {
public:
    static constexpr wchar_t kKeyPath[] = L"Software\\Korvex\\Logging";
    static constexpr wchar_t kKeyName[] = L"HKEY_CURRENT_USER\\Software\\Korvex\\Logging";

    LogPanelRegistry() = default;
    ~LogPanelRegistry();
    LogPanelRegistry(const LogPanelRegistry &) = delete;
    LogPanelRegistry &operator=(const LogPanelRegistry &) = delete;

    // Creates or opens the key to read and set values; a Win32 error when it cannot.
    LONG Open();
    bool IsOpen() const { return m_key != nullptr; }

    // What opening found besides the values.
    struct Loaded {
        int showAppDump = 0;       // missing or unreadable: 0
        std::wstring fileName;     // as stored, or the factory name that replaced it
        bool storedDiffers = false;  // a value shown by its factory value: of another type or size, or unread
    };
    // Reads every value in the dialog's order into values, which hold the factory values: a
    // missing one is written with its factory value, one that cannot be read is left as it is.
    // A ShowAppDump of 0 resets EnableAppDump to 0 first.
    Loaded Load(LogPanelValues &values, const std::wstring &factoryFileName);

    // Writes every value in the dialog's order; beforeCallDepth runs before MaxCallDepth is
    // written. Empty on success, else the name of the value whose write failed (the later ones
    // are not written).
    std::wstring Write(const LogPanelValues &values, const SavePlan &plan, const std::function<void()> &beforeCallDepth);

    // Deletes the legacy value verboseLogging under HKLM\Software\Korvex when it is there; true
    // when that was refused for want of rights.
    static bool DeleteLegacyValue();
    // The user's temporary directory, ending with "\".
    static std::wstring TempDirectory();

private:
    enum class Stored { Found, Missing, Unreadable };
    Stored ReadDword(const wchar_t *name, DWORD &value) const;
    Stored ReadFileName(std::wstring &text) const;
    LONG WriteDword(const wchar_t *name, DWORD value) const;
    LONG WriteText(const wchar_t *name, const std::wstring &text) const;

    HKEY m_key = nullptr;
};

}  // namespace Korvex::LogPanel
