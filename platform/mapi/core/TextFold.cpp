#include "TextFold.h"

#include <windows.h>
#include <mapidefs.h>

#include <cwchar>
#include <cwctype>
#include <vector>

namespace KvxMapi {

namespace {

inline wchar_t Fold(wchar_t c)
{
    if (c < 0x80) {
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
    }
    return static_cast<wchar_t>(std::towlower(c));
}

}  // namespace

int TextFold::Compare(const wchar_t *a, const wchar_t *b, bool ignoreCase)
{
    for (;; ++a, ++b) {
        wchar_t ca = ignoreCase ? Fold(*a) : *a;
        wchar_t cb = ignoreCase ? Fold(*b) : *b;
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        if (ca == 0) {
            return 0;
        }
    }
}

std::wstring TextFold::Widen(const char *text)
{
    if (!text || !*text) {
        return {};
    }
    int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) {
        ::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    }
    return out;
}

std::wstring TextFold::Normalise(const wchar_t *text, bool ignoreCase, bool ignoreNonSpace)
{
    std::wstring s(text);
    if (ignoreNonSpace && !s.empty()) {
        // Decompose, then drop the combining marks.
        int n = ::FoldStringW(MAP_COMPOSITE, s.c_str(), -1, nullptr, 0);
        if (n > 0) {
            std::wstring decomposed(n, L'\0');
            ::FoldStringW(MAP_COMPOSITE, s.c_str(), -1, decomposed.data(), n);
            decomposed.resize(n - 1);
            std::vector<WORD> types(decomposed.size() + 1);
            ::GetStringTypeW(CT_CTYPE3, decomposed.c_str(), static_cast<int>(decomposed.size()),
                             types.data());
            std::wstring kept;
            for (size_t i = 0; i < decomposed.size(); ++i) {
                if (!(types[i] & C3_NONSPACING)) {
                    kept.push_back(decomposed[i]);
                }
            }
            s.swap(kept);
        }
    }
    if (ignoreCase) {
        for (auto &c : s) {
            c = Fold(c);
        }
    }
    return s;
}

bool TextFold::Match(const wchar_t *value, const wchar_t *pattern, unsigned long fuzzyLevel)
{
    const bool loose = (fuzzyLevel & FL_LOOSE) != 0;
    const bool ignoreCase = loose || (fuzzyLevel & FL_IGNORECASE);
    const bool ignoreNonSpace = loose || (fuzzyLevel & FL_IGNORENONSPACE);
    if (!ignoreNonSpace) {
        // Case is folded character by character: no copies (searches run this per value).
        value = value ? value : L"";
        pattern = pattern ? pattern : L"";
        const size_t n = std::wcslen(value), m = std::wcslen(pattern);
        auto matchesAt = [&](size_t at) {
            for (size_t j = 0; j < m; ++j) {
                const wchar_t a = value[at + j], b = pattern[j];
                if (a != b && (!ignoreCase || Fold(a) != Fold(b))) {
                    return false;
                }
            }
            return true;
        };
        switch (fuzzyLevel & 0xFFFF) {
        case FL_FULLSTRING: return n == m && matchesAt(0);
        case FL_PREFIX: return m <= n && matchesAt(0);
        case FL_SUBSTRING:
            for (size_t at = 0; m <= n && at <= n - m; ++at) {
                if (matchesAt(at)) {
                    return true;
                }
            }
            return false;
        default: return false;
        }
    }
    const std::wstring v = Normalise(value ? value : L"", ignoreCase, ignoreNonSpace);
    const std::wstring p = Normalise(pattern ? pattern : L"", ignoreCase, ignoreNonSpace);
    switch (fuzzyLevel & 0xFFFF) {
    case FL_FULLSTRING: return v == p;
    case FL_PREFIX: return v.compare(0, p.size(), p) == 0 && v.size() >= p.size();
    case FL_SUBSTRING: return v.find(p) != std::wstring::npos;
    default: return false;
    }
}

}  // namespace KvxMapi
