// One page of a distribution list's members: at most limit members from offset on. The answer
// comes back as a plain Response whose document the caller reads (//account:dlm).
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetDistributionListMembersRequest : public Request {
public:
    GetDistributionListMembersRequest(const wchar_t *list, unsigned long limit, unsigned long offset);
};

}  // namespace Korvex::Rpc
