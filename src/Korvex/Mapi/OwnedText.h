// The texts the item model owns: a setter frees the old text and keeps its own copy of the new one
// (null stays null), so the caller keeps its argument.
#pragma once

#include "Base/StringUtil.h"

namespace Korvex::Mail {

template <class Char>
void ReplaceText(Char *&field, const Char *text)
{
    Char *copy = nullptr;
    Util::CopyString(copy, text);
    Util::SafeDelete(field);
    field = copy;
}

}  // namespace Korvex::Mail
