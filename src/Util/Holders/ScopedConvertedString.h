// Owns one text made by the utility library's converters (AnsiiToUnicode, UnicodeToAnsii) and
// frees it with FreeConvertedString at the end of the scope or at Reset.
//   ScopedConvertedString<char> utf8(UnicodeToAnsii(text, CP_UTF8));
#pragma once

#include "Base/StringUtil.h"
#include "ScopedPointer.h"

namespace Korvex::Util {

struct FreeConverted {
    template <class Char>
    static void Apply(Char *held)
    {
        FreeConvertedString(held);
    }
};

template <class Char>
struct ScopedConvertedString : ScopedPointer<Char, FreeConverted> {
    using ScopedPointer<Char, FreeConverted>::ScopedPointer;
};

}  // namespace Korvex::Util
