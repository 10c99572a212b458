// One value of a class registration set for a test through the per-user classes
// (HKCU\Software\Classes\<path>) and put back as it was when the object goes. Where the classes
// root does not show the per-user classes (Wine merges nothing into HKCR), the value is set in the
// classes root too, and put back there as well.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace Korvex::Test {

class ClassesValue {
public:
    // path below the classes root ("Outlook.Application\\CurVer"); an empty name is the default value.
    ClassesValue(std::wstring path, std::wstring name, const std::wstring &text);
    ~ClassesValue();
    ClassesValue(const ClassesValue &) = delete;
    ClassesValue &operator=(const ClassesValue &) = delete;

private:
    // What one root held before, to put back.
    struct Saved {
        HKEY root;
        std::wstring path;
        std::optional<std::vector<BYTE>> data;
        DWORD type = REG_NONE;
        std::vector<std::wstring> createdKeys;  // deepest first
    };

    void Set(HKEY root, const std::wstring &path, const std::wstring &text);

    std::wstring m_path;
    std::wstring m_name;
    std::vector<Saved> m_saved;
};

}  // namespace Korvex::Test
