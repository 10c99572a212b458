// Creates an identity of the given name with the provider's attributes; CreateIdentityResponse
// hands back what the server made.
#pragma once

#include "Requests/IdentityRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateIdentityRequest : public IdentityRequestBase {
public:
    CreateIdentityRequest(IdentityProvider *provider, const wchar_t *name);
};

}  // namespace Korvex::Rpc
