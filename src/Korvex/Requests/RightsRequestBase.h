// The base of the account rights calls (get, grant, revoke): each call writes its element in
// "urn:korvexAccount".
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API RightsRequestBase : public Request {
protected:
    // No call name: the call posts to the bare SOAP path.
    RightsRequestBase();
    // The call name and an empty call element.
    explicit RightsRequestBase(const wchar_t *callName);
    // The call element holds one "sendOnBehalfOf" ace per index whose grantee and type are both
    // given (neither null nor empty); the grantee goes into d when byName is set, else into kvd.
    RightsRequestBase(const wchar_t *callName, const wchar_t *const *grantees, const wchar_t *const *granteeTypes,
                      unsigned count, int byName);
};

}  // namespace Korvex::Rpc
