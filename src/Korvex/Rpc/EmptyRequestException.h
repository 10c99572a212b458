// A request without a call element in its body (for example an action for an item kind the
// server has no action for): the connection refuses to post it and throws this instead.
#pragma once

#include "Rpc/RpcException.h"

namespace Korvex::Rpc {

class KVXRPC_API EmptyRequestException : public RpcException {
public:
    static const wchar_t *const pTEmptyRequest;  // "The request has no call to send."

    DWORD ExcepNum(int asConnectError = 0) const override;  // E_INVALIDARG
    const wchar_t *ExcepText() const override;
};

}  // namespace Korvex::Rpc
