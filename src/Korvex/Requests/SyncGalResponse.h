// The answer to SyncGalRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SyncGalResponse : public Response {
public:
    explicit SyncGalResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
