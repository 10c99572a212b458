#include "ContabText.h"

#include "core/TextFold.h"

#include <cwchar>

namespace KvxContab {

std::wstring ContabText::Of(const SPropValue &value)
{
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) {
        return value.Value.lpszW ? value.Value.lpszW : L"";
    }
    if (PROP_TYPE(value.ulPropTag) == PT_STRING8) {
        return KvxMapi::TextFold::Widen(value.Value.lpszA);
    }
    return {};
}

std::wstring ContabText::Upper(std::wstring text)
{
    if (!text.empty()) {
        ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    }
    return text;
}

bool ContabText::StartsWithNoCase(const std::wstring &text, const wchar_t *prefix)
{
    const size_t n = std::wcslen(prefix);
    return text.size() >= n && ::CompareStringOrdinal(text.data(), static_cast<int>(n), prefix, static_cast<int>(n),
                                                      TRUE) == CSTR_EQUAL;
}

}  // namespace KvxContab
