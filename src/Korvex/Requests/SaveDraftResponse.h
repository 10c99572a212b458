// The answer to SaveDraftRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SaveDraftResponse : public Response {
public:
    explicit SaveDraftResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
