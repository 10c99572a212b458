// Changes the attributes of the identity selected by name (byName nonzero) or id.
#pragma once

#include "Requests/IdentityRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API ModifyIdentityRequest : public IdentityRequestBase {
public:
    ModifyIdentityRequest(IdentityProvider *provider, const wchar_t *nameOrId, int byName);
};

}  // namespace Korvex::Rpc
