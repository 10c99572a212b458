// The answer to the item, message, folder and contact action requests.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API ActionResponse : public Response {
public:
    explicit ActionResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
