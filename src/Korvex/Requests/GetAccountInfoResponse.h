// The answer to GetAccountInfoRequest; the session reads its document.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetAccountInfoResponse : public Response {
public:
    explicit GetAccountInfoResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
