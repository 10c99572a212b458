// The answer to GrantRightsRequest.
#pragma once

#include "Requests/RightsResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GrantRightsResponse : public RightsResponseBase {
public:
    explicit GrantRightsResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
