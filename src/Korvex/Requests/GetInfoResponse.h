// The answer to GetInfoRequest; the session reads its document.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetInfoResponse : public Response {
public:
    explicit GetInfoResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
