// The answer to GetContactsRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetContactsResponse : public Response {
public:
    explicit GetContactsResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
