// The answer to GetItemRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetItemResponse : public Response {
public:
    explicit GetItemResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
