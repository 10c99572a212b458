// Saves the account's mail filter rules: the rules manager adds them to the call element through the
// request's document (and names another account with SetTargetAccount) before sending. A rule the
// server cannot read is answered with the fault service.PARSE_ERROR.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API ModifyFilterRulesRequest : public Request {
public:
    ModifyFilterRulesRequest();
};

}  // namespace Korvex::Rpc
