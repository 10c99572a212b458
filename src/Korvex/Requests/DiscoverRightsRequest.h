// Asks for the mailboxes on whose behalf the user holds each of the rights (the personas pages
// pass "sendAs" and "sendAsDistList"); DiscoverRightsResponse hands their addresses over.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API DiscoverRightsRequest : public Request {
public:
    DiscoverRightsRequest(const wchar_t *const *rights, unsigned count);
};

}  // namespace Korvex::Rpc
