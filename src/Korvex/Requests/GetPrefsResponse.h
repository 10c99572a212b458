// The answer to GetPrefsRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetPrefsResponse : public Response {
public:
    explicit GetPrefsResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
