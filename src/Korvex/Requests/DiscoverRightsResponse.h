// The answer to DiscoverRightsRequest: the address of every target, handed to a RightConsumer.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class RightConsumer;

class KVXRPC_API DiscoverRightsResponse : public Response {
public:
    explicit DiscoverRightsResponse(IXMLDOMDocument2 *document);

    // Each target's email addr to the consumer (one without addr is skipped): 1 when every target
    // was walked, 0 for a null consumer, a failed selection or a node that cannot be read.
    virtual int Consume(RightConsumer *consumer);
};

}  // namespace Korvex::Rpc
