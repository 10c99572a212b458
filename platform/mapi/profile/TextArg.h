// Text arguments of the MAPI interfaces: LPTSTR is 8-bit unless the call's flags carry MAPI_UNICODE.
#pragma once

#include "core/TextFold.h"

#include <windows.h>
#include <mapidefs.h>

#include <string>

namespace KvxMapi::Profiles {

inline std::wstring ArgText(const void *text, ULONG flags)
{
    if (!text) {
        return {};
    }
    if (flags & MAPI_UNICODE) {
        return static_cast<const wchar_t *>(text);
    }
    return TextFold::Widen(static_cast<const char *>(text));
}

inline std::string NarrowText(const std::wstring &text)
{
    if (text.empty()) {
        return {};
    }
    int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) {
        ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    }
    return out;
}

}  // namespace KvxMapi::Profiles
