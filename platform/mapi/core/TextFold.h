// Text comparison for sorting and restrictions: ordinal order on case-folded characters, and the
// content matches of FL_FULLSTRING / FL_SUBSTRING / FL_PREFIX with FL_IGNORECASE,
// FL_IGNORENONSPACE and FL_LOOSE.
#pragma once

#include <string>

namespace KvxMapi {

class TextFold {
public:
    static int Compare(const wchar_t *a, const wchar_t *b, bool ignoreCase);
    static bool Match(const wchar_t *value, const wchar_t *pattern, unsigned long fuzzyLevel);
    // An 8-bit string of the ANSI code page as wide text (null gives an empty string).
    static std::wstring Widen(const char *text);

private:
    static std::wstring Normalise(const wchar_t *text, bool ignoreCase, bool ignoreNonSpace);
};

}  // namespace KvxMapi
