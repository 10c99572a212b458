// The answer to SearchGalRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SearchGalResponse : public Response {
public:
    explicit SearchGalResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
