// Zone names are matched without regard to case: keys are kept in lower case.
#pragma once

#include <windows.h>

#include <string>

namespace Korvex::Mapi {

inline std::wstring LowerText(std::wstring text)
{
    if (!text.empty()) {
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    }
    return text;
}

}  // namespace Korvex::Mapi
