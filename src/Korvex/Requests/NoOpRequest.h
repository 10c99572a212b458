// Keeps the session alive: an empty NoOpRequest in "urn:korvexMail". The answer is a plain
// Response.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API NoOpRequest : public Request {
public:
    NoOpRequest();
};

}  // namespace Korvex::Rpc
