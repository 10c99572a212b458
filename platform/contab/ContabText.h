// Text helpers of the provider: string values of either width, capitals, case-insensitive prefixes.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

namespace KvxContab {

class ContabText {
public:
    // A string value of either width (empty for any other type).
    static std::wstring Of(const SPropValue &value);
    static std::wstring Upper(std::wstring text);
    static bool StartsWithNoCase(const std::wstring &text, const wchar_t *prefix);
};

}  // namespace KvxContab
