// The answer to SyncRequest (the sync engine also builds it over its own documents).
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SyncResponse : public Response {
public:
    explicit SyncResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
