// Text conversions the MIME converters repeat: between a Windows code page (65001 for UTF-8) and
// wide text, as std::string and std::wstring. Bytes that do not convert become U+FFFD (or "?").
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Mail {

inline std::wstring ToWide(const std::string &text, UINT codePage = CP_UTF8)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (needed <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), needed);
    return out;
}

inline std::string FromWide(const std::wstring &text, UINT codePage = CP_UTF8)
{
    if (text.empty()) {
        return std::string();
    }
    const int needed =
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), needed, nullptr, nullptr);
    return out;
}

// The text as the code page writes it, as one Q-encoded word of the code page's charset when a
// byte needs encoding.
std::string EncodedHeaderText(const std::wstring &text, UINT codePage);

}  // namespace Korvex::Mail
