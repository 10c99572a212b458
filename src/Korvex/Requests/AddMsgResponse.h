// The answer to AddMsgRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API AddMsgResponse : public Response {
public:
    explicit AddMsgResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
