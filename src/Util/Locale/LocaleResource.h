// Finds a "LOCALE" table among a module's resources by id and exact language. The system's own
// resource lookup falls back from one language to related ones (and from the neutral language to
// the user's), which would hand one language's texts to another; tables need the exact match.
#pragma once

#include <windows.h>

#include <cstddef>

#include "KvxExports.h"

namespace Korvex::Util {

struct LocaleResource {
    const void *bytes = nullptr;
    size_t size = 0;
};

// False when the module has no table of that id in that language.
KVXTOOLS_API bool FindLocaleResource(HMODULE module, WORD resourceId, DWORD language, LocaleResource &found);

}  // namespace Korvex::Util
