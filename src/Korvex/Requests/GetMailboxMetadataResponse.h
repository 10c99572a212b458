// The answer to GetMailboxMetadataRequest. The factory makes none (the answer comes back as a
// plain Response whose a pairs the caller reads); the class reads nothing.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetMailboxMetadataResponse : public Response {
public:
    explicit GetMailboxMetadataResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
