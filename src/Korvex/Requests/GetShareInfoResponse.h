// The answer to GetShareInfoRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetShareInfoResponse : public Response {
public:
    explicit GetShareInfoResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
