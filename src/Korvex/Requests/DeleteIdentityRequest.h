// Deletes the identity selected by name (byName nonzero) or id.
#pragma once

#include "Requests/IdentityRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API DeleteIdentityRequest : public IdentityRequestBase {
public:
    DeleteIdentityRequest(const wchar_t *nameOrId, int byName);
};

}  // namespace Korvex::Rpc
