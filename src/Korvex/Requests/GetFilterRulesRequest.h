// Reads the account's mail filter rules; the rules manager reads the answer's document.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetFilterRulesRequest : public Request {
public:
    GetFilterRulesRequest();
};

}  // namespace Korvex::Rpc
