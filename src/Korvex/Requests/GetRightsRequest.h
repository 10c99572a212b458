// Asks for the account's "send on behalf of" grants; GetRightsResponse hands them over.
#pragma once

#include "Requests/RightsRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetRightsRequest : public RightsRequestBase {
public:
    GetRightsRequest();
};

}  // namespace Korvex::Rpc
