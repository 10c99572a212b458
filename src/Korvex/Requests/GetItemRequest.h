// The metadata of one item (a document's version, name, flags, tags and time).
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetItemRequest : public Request {
public:
    explicit GetItemRequest(long itemId);
};

}  // namespace Korvex::Rpc
