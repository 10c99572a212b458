// The answer to SaveDocumentRequest.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SaveDocumentResponse : public Response {
public:
    explicit SaveDocumentResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
