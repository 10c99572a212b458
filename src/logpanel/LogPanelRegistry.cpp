#include "LogPanelRegistry.h"

#include <cstring>
#include <cwchar>

namespace Korvex::LogPanel {

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Korvex";
constexpr wchar_t kLegacyValue[] = L"verboseLogging";
constexpr wchar_t kShowAppDumpValue[] = L"ShowAppDump";
// The longest file name the logger takes, without its terminator.
constexpr DWORD kMaxFileNameChars = 259;

}  // namespace

LogPanelRegistry::~LogPanelRegistry()
{
    if (m_key) {
        RegCloseKey(m_key);
    }
}

LONG LogPanelRegistry::Open()
{
    if (m_key) {
        return ERROR_SUCCESS;
    }
    return RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr);
}

LogPanelRegistry::Stored LogPanelRegistry::ReadDword(const wchar_t *name, DWORD &value) const
{
    DWORD type = REG_NONE;
    BYTE data[sizeof(DWORD)] = {};
    DWORD size = sizeof(data);
    const LONG result = RegQueryValueExW(m_key, name, nullptr, &type, data, &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        return Stored::Missing;
    }
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(DWORD)) {
        return Stored::Unreadable;
    }
    std::memcpy(&value, data, sizeof(value));
    return Stored::Found;
}

LogPanelRegistry::Stored LogPanelRegistry::ReadFileName(std::wstring &text) const
{
    DWORD type = REG_NONE;
    wchar_t buffer[kMaxFileNameChars + 1] = {};
    DWORD size = sizeof(buffer);
    const LONG result = RegQueryValueExW(m_key, kFileNameValue, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        return Stored::Missing;
    }
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return Stored::Unreadable;
    }
    // The stored text need not be terminated; a name that fills the buffer is too long.
    const size_t length = wcsnlen(buffer, size / sizeof(wchar_t));
    if (length > kMaxFileNameChars) {
        return Stored::Unreadable;
    }
    text.assign(buffer, length);
    return Stored::Found;
}

LONG LogPanelRegistry::WriteDword(const wchar_t *name, DWORD value) const
{
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

LONG LogPanelRegistry::WriteText(const wchar_t *name, const std::wstring &text) const
{
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LogPanelRegistry::Loaded LogPanelRegistry::Load(LogPanelValues &values, const std::wstring &factoryFileName)
{
    Loaded loaded;
    loaded.fileName = factoryFileName;
    if (!m_key) {
        return loaded;
    }
    DWORD show = 0;
    if (ReadDword(kShowAppDumpValue, show) == Stored::Found) {
        loaded.showAppDump = static_cast<int>(show);
    }
    if (loaded.showAppDump == 0) {
        WriteDword(kBoxRows[BoxEnableAppDump].value, 0);
    }
    for (const Setting &setting : ReadOrder()) {
        Stored stored = Stored::Missing;
        if (setting.kind == Setting::FileName) {
            std::wstring text;
            stored = ReadFileName(text);
            if (stored == Stored::Found) {
                loaded.fileName = text;
            } else if (stored == Stored::Missing) {
                WriteText(kFileNameValue, factoryFileName);
            }
            LogPanelRules::SplitFileName(loaded.fileName, values.directory, values.prefix);
        } else if (setting.kind == Setting::Check) {
            const BoxRow &row = kBoxRows[setting.index];
            DWORD value = 0;
            stored = ReadDword(row.value, value);
            if (stored == Stored::Found) {
                values.boxes[setting.index] = value != 0 ? 1 : 0;
            } else if (stored == Stored::Missing) {
                WriteDword(row.value, static_cast<DWORD>(values.boxes[setting.index]));
            }
        } else {
            const NumberRow &row = kNumberRows[setting.index];
            std::wstring &text = values.numbers[setting.index];
            DWORD value = 0;
            stored = ReadDword(row.value, value);
            if (stored == Stored::Found) {
                if (setting.index == NumberFileSize && value < 1) {
                    value = row.factory;
                }
                text = std::to_wstring(value);
            } else if (stored == Stored::Missing) {
                WriteDword(row.value, LogPanelRules::DecimalValue(text));
            }
        }
        loaded.storedDiffers = loaded.storedDiffers || stored == Stored::Unreadable;
    }
    return loaded;
}

std::wstring LogPanelRegistry::Write(const LogPanelValues &values, const SavePlan &plan,
                                     const std::function<void()> &beforeCallDepth)
{
    for (const Setting &setting : WriteOrder()) {
        LONG result = ERROR_SUCCESS;
        const wchar_t *name = kFileNameValue;
        if (setting.kind == Setting::FileName) {
            result = WriteText(name, plan.fileName);
        } else if (setting.kind == Setting::Check) {
            name = kBoxRows[setting.index].value;
            result = WriteDword(name, static_cast<DWORD>(values.boxes[setting.index]));
        } else {
            name = kNumberRows[setting.index].value;
            if (setting.index == NumberCallDepth && beforeCallDepth) {
                beforeCallDepth();
            }
            result = WriteDword(name, plan.numbers[setting.index]);
        }
        if (result != ERROR_SUCCESS) {
            return name;
        }
    }
    return {};
}

bool LogPanelRegistry::DeleteLegacyValue()
{
    HKEY reader = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &reader) != ERROR_SUCCESS) {
        return false;
    }
    const bool present = RegQueryValueExW(reader, kLegacyValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(reader);
    if (!present) {
        return false;
    }
    HKEY writer = nullptr;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, &writer);
    if (result == ERROR_SUCCESS) {
        result = RegDeleteValueW(writer, kLegacyValue);
        RegCloseKey(writer);
    }
    return result == ERROR_ACCESS_DENIED;
}

std::wstring LogPanelRegistry::TempDirectory()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    std::wstring directory = length > 0 && length <= MAX_PATH ? std::wstring(path, length) : std::wstring(L"C:\\");
    if (directory.back() != L'\\') {
        directory += L'\\';
    }
    return directory;
}

}  // namespace Korvex::LogPanel
