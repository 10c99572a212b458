// The server could not be reached. The connection throws its subclasses; the store provider
// throws the plain class itself.
#pragma once

#include "Rpc/RpcException.h"

namespace Korvex::Rpc {

class KVXRPC_API MailboxUnreachableException : public RpcException {
public:
    static const wchar_t *const pTERROR_WINHTTP_CANNOT_CONNECT;  // "Unable to connect."

    DWORD ExcepNum(int asConnectError = 0) const override;  // 12029
    const wchar_t *ExcepText() const override;
};

}  // namespace Korvex::Rpc
