// The answer to CreateIdentityRequest.
#pragma once

#include "Requests/IdentityResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateIdentityResponse : public IdentityResponseBase {
public:
    explicit CreateIdentityResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
