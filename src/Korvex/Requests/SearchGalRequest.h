// Searches the global address list by name.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SearchGalRequest : public Request {
public:
    // A null name searches with an empty text.
    explicit SearchGalRequest(const wchar_t *name);
};

}  // namespace Korvex::Rpc
