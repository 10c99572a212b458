// The answer to RevokeRightsRequest.
#pragma once

#include "Requests/RightsResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API RevokeRightsResponse : public RightsResponseBase {
public:
    explicit RevokeRightsResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
