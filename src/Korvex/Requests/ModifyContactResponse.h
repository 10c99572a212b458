// The answer to ModifyContactRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API ModifyContactResponse : public Response {
public:
    explicit ModifyContactResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
