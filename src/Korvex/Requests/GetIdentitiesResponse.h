// The answer to GetIdentitiesRequest.
#pragma once

#include "Requests/IdentityResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetIdentitiesResponse : public IdentityResponseBase {
public:
    explicit GetIdentitiesResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
