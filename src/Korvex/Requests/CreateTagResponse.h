// The answer to CreateTagRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateTagResponse : public Response {
public:
    explicit CreateTagResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
