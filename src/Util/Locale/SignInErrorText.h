// The words for why a sign-in to the server failed, one text for each result the user session
// gives a failed sign-in (the refused account, a server that cannot be reached, each certificate
// fault, a connection of the wrong kind), for message boxes, extended errors and the client.
//   if (const wchar_t *text = Korvex::Util::SignInErrorText(hr)) { ... }
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Util {

// The localised text for the result, or null for a result that is not a sign-in failure.
KVXTOOLS_API const wchar_t *SignInErrorText(HRESULT result);

}  // namespace Korvex::Util
