// Grants "send on behalf of" to each grantee of the two parallel arrays (ids, or names with byName
// set); an index whose grantee or type is missing is skipped.
#pragma once

#include "Requests/RightsRequestBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GrantRightsRequest : public RightsRequestBase {
public:
    GrantRightsRequest(const wchar_t *const *grantees, const wchar_t *const *granteeTypes, unsigned count, int byName);
};

}  // namespace Korvex::Rpc
