// Every test starts and ends with no Software\Korvex key in HKCU or HKLM.
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Test {

// The product's settings key, under HKCU and HKLM.
inline constexpr wchar_t kProductKey[] = L"Software\\Korvex";

class RegistrySandbox {
public:
    // Deletes HKCU\Software\Korvex and HKLM\Software\Korvex with everything below them.
    static void Clean();

    // Small conveniences for tests that seed settings.
    static void SetDword(HKEY root, const std::wstring &subKey, const std::wstring &name, DWORD value);
    static void SetString(HKEY root, const std::wstring &subKey, const std::wstring &name,
                          const std::wstring &value);
    static bool KeyExists(HKEY root, const std::wstring &subKey);
};

}  // namespace Korvex::Test
