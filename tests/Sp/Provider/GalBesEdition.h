// The BES edition's cases run in a child of sp_test that has this variable set.
#pragma once

#include <windows.h>

namespace Korvex::Test {

inline constexpr wchar_t kBesChildVariable[] = L"KVX_SP_BES_CHILD";

inline bool InBesChild()
{
    wchar_t value[4] = {};
    return GetEnvironmentVariableW(kBesChildVariable, value, 4) > 0;
}

}  // namespace Korvex::Test
