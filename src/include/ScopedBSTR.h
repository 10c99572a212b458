// Owns one BSTR and frees it with SysFreeString at the end of the scope.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "ScopedPointer.h"

namespace Korvex::Util {

struct FreeBstr {
    static void Apply(OLECHAR *held) { SysFreeString(held); }
};

struct ScopedBSTR : ScopedPointer<OLECHAR, FreeBstr> {
    using ScopedPointer<OLECHAR, FreeBstr>::ScopedPointer;
};

}  // namespace Korvex::Util
