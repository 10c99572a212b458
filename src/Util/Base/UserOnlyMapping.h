// Named file mappings of the session namespace that only the current user may open: the access
// list admits the user alone and the user owns the mapping; one of the same name owned by anybody
// else is refused.
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

// The current user's SID as text ("S-1-5-..."), or empty when the token cannot tell.
KVXTOOLS_API std::wstring CurrentUserSidText();

// Creates or opens the mapping of the given size; null when it cannot be made or when an existing
// one belongs to another user (foreign, when given, tells the two apart).
KVXTOOLS_API HANDLE CreateUserOnlyMapping(const std::wstring &name, DWORD bytes, bool *foreign = nullptr);

}  // namespace Korvex::Util
