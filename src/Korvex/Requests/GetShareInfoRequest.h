// Asks whether the owner (an address; null: any user) shares folders with the user;
// GetShareInfoResponse::HasShares tells.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetShareInfoRequest : public Request {
public:
    explicit GetShareInfoRequest(const wchar_t *owner);
};

}  // namespace Korvex::Rpc
