// The answer to CreateFolderRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateFolderResponse : public Response {
public:
    explicit CreateFolderResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
