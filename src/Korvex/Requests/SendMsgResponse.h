// The answer to SendMsgRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SendMsgResponse : public Response {
public:
    explicit SendMsgResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
