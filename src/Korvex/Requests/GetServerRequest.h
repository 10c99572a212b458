// An administrator call for one server's settings (its mail ports), by its service host name.
// The answer is a plain Response.
#pragma once

#include <comdef.h>

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetServerRequest : public Request {
public:
    explicit GetServerRequest(_bstr_t hostName);
};

}  // namespace Korvex::Rpc
