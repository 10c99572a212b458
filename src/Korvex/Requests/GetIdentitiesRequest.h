// Asks for the account's identities: GetIdentitiesResponse hands them to an IdentityConsumer.
#pragma once

#include "Requests/IdentityRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetIdentitiesRequest : public IdentityRequestBase {
public:
    GetIdentitiesRequest();
};

}  // namespace Korvex::Rpc
