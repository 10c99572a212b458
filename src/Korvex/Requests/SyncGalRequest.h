// The global address list's changes since a token, ids only; sent with the GAL sync envelope.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SyncGalRequest : public Request {
public:
    // A null or empty token asks for the whole list.
    explicit SyncGalRequest(const wchar_t *token = nullptr);
};

}  // namespace Korvex::Rpc
