// Owns one open registry key (from RegOpenKeyExW or RegCreateKeyExW) and closes it at the end of
// the scope or at Reset.
//   HKEY opened = nullptr;
//   if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &opened) == ERROR_SUCCESS) {
//       key.Reset(opened);
//   }
#pragma once

#include <windows.h>

#include "ScopedPointer.h"

namespace Korvex::Util {

struct CloseRegKey {
    static void Apply(HKEY key) { RegCloseKey(key); }
};

struct ScopedRegKey : ScopedPointer<HKEY__, CloseRegKey> {
    using ScopedPointer<HKEY__, CloseRegKey>::ScopedPointer;
};

}  // namespace Korvex::Util
