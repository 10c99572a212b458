// Text helpers of the push and its reports: entry ids as hex for the log, and wide text in UTF-8
// or the system ANSI code page.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <mapidefs.h>

#include <cstring>
#include <string>
#include <vector>

#include "Sync/ChangeRecord.h"

namespace Korvex::Sync::RecordText {

// At most 1000 bytes of the binary as upper-case hex.
inline std::wstring HexText(const SBinary &binary)
{
    ULONG length = binary.cb > 1000 ? 1000 : binary.cb;
    std::vector<char> text(2 * length + 1);
    if (binary.lpb) {
        BytesToHexString(binary.lpb, length, text.data());
    } else {
        text[0] = '\0';
    }
    return std::wstring(text.data(), text.data() + std::strlen(text.data()));
}

inline std::string Narrow(const std::wstring &text, UINT codePage)
{
    if (text.empty()) {
        return std::string();
    }
    int bytes = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                            nullptr);
    }
    return out;
}

inline std::wstring Widen(const char *text, size_t length, UINT codePage)
{
    if (!text || !length) {
        return std::wstring();
    }
    int chars = MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring out(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0) {
        MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), out.data(), chars);
    }
    return out;
}

// The system's message of an error, without its trailing line break; empty when it has none.
inline std::wstring SystemMessage(HRESULT hr)
{
    wchar_t *text = nullptr;
    DWORD chars = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring out = chars && text ? std::wstring(text, chars) : std::wstring();
    if (text) {
        LocalFree(text);
    }
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) {
        out.pop_back();
    }
    return out;
}

// The thread's pending error information (source and description), taken and cleared.
inline void TakeErrorInfo(std::wstring &source, std::wstring &description)
{
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) {
        return;
    }
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && text) {
        source.assign(text, SysStringLen(text));
    }
    SysFreeString(text);
    text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text) {
        description.assign(text, SysStringLen(text));
    }
    SysFreeString(text);
    info->Release();
}

}  // namespace Korvex::Sync::RecordText
