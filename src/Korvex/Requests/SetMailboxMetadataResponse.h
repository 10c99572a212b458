// The answer to SetMailboxMetadataRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SetMailboxMetadataResponse : public Response {
public:
    explicit SetMailboxMetadataResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
