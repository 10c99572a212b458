// The answer to CreateMountpointRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateMountpointResponse : public Response {
public:
    explicit CreateMountpointResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
