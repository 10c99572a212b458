#include "DisplayText.h"

#include "core/TextFold.h"
#include "profile/TextArg.h"

#include <cstring>

namespace KvxMapi::Ui {

std::wstring DisplayText::FromCaller(const void *text, bool unicode)
{
    return Profiles::ArgText(text, unicode ? MAPI_UNICODE : 0);
}

std::vector<BYTE> DisplayText::ToTable(const std::wstring &text, bool unicode)
{
    if (unicode) {
        const auto *bytes = reinterpret_cast<const BYTE *>(text.c_str());
        return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
    }
    const std::string narrow = Profiles::NarrowText(text);
    return std::vector<BYTE>(narrow.c_str(), narrow.c_str() + narrow.size() + 1);
}

std::optional<std::wstring> DisplayText::FromTable(const BYTE *structure, size_t size, size_t offset, bool unicode)
{
    if (!structure || offset >= size) {
        return std::nullopt;
    }
    if (!unicode) {
        const void *end = std::memchr(structure + offset, 0, size - offset);
        if (!end) {
            return std::nullopt;
        }
        return TextFold::Widen(reinterpret_cast<const char *>(structure + offset));
    }
    std::wstring text;
    for (size_t at = offset; at + 1 < size; at += 2) {
        const wchar_t c = static_cast<wchar_t>(structure[at] | (structure[at + 1] << 8));
        if (c == 0) {
            return text;
        }
        text.push_back(c);
    }
    return std::nullopt;
}

}  // namespace KvxMapi::Ui
