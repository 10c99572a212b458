// The answer to DiscoverRightsRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API DiscoverRightsResponse : public Response {
public:
    explicit DiscoverRightsResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
