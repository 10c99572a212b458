// The answer to GetRightsRequest.
#pragma once

#include "Requests/RightsResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetRightsResponse : public RightsResponseBase {
public:
    explicit GetRightsResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
