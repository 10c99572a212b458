// Every setting name the system knows, with its registry type and built-in defaults.
#pragma once

#include <windows.h>

namespace Korvex::Util {

struct SettingRow {
    const wchar_t *name;
    DWORD type;                  // REG_DWORD, REG_SZ, or 0 for a sub-key of the product key
    const wchar_t *defaultText;  // decimal text for DWORD settings
    const wchar_t *besDefaultText;
};

class SettingsCatalogue {
public:
    // The row of exactly this name (case-sensitive), or null.
    static const SettingRow *Find(const wchar_t *name);
};

}  // namespace Korvex::Util
