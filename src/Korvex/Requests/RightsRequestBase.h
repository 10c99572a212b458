// The base of the account rights calls (get, grant, revoke): each call writes its element in
// "urn:korvexAccount".
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API RightsRequestBase : public Request {
protected:
    // No call name: the call posts to the bare SOAP path.
    RightsRequestBase();
    explicit RightsRequestBase(const wchar_t *callName);
};

}  // namespace Korvex::Rpc
