// The identifier of this Windows user's device, sent with a sign-in that trusts the device. It is
// kept in HKCU\Software\Korvex "EID" as REG_BINARY, protected for the user; a value that is missing,
// of another type, or that does not unprotect to a terminated text is replaced by a new one.
#pragma once

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

// True with the identifier when it was read, or newly made and stored; false when the key cannot
// be opened (it is not created) or a new identifier cannot be made or stored.
KVXRPC_API bool GetKorvexUid(std::wstring &uid);

}  // namespace Korvex::Rpc
