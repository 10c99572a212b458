// The comment lines the wrappers add to their log blocks (the main log only).
#pragma once

#include <windows.h>

#include "Logging/TraceVarArgs.h"

namespace Korvex::Store::Wrappers {

inline TraceVarArgs WrapperComment(DWORD area, DWORD level)
{
    return TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false);
}

}  // namespace Korvex::Store::Wrappers
