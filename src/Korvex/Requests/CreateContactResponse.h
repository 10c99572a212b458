// The answer to CreateContactRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateContactResponse : public Response {
public:
    explicit CreateContactResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
