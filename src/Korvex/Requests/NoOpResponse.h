// The answer to NoOpRequest; the factory gives a plain Response instead.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API NoOpResponse : public Response {
public:
    explicit NoOpResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
