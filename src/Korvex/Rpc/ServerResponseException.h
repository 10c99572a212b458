// The base of every failure that the server itself reported.
#pragma once

#include "Rpc/RpcException.h"

namespace Korvex::Rpc {

class KVXRPC_API ServerResponseException : public RpcException {
public:
    ~ServerResponseException() override;
};

}  // namespace Korvex::Rpc
