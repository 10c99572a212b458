// The answer to GetDistributionListMembersRequest. The factory makes none (the answer comes back
// as a plain Response); the class reads nothing.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetDistributionListMembersResponse : public Response {
public:
    explicit GetDistributionListMembersResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
