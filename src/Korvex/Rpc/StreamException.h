// Reading an answer stream failed: the HRESULT the read or the parse over it ended with
// (E_SYNC_ABORTED when the stop event ended it).
//   throw StreamException(hr);
#pragma once

#include "Rpc/RpcException.h"

namespace Korvex::Rpc {

class KVXRPC_API StreamException : public RpcException {
public:
    explicit StreamException(HRESULT error) : m_hrError(error) {}

    HRESULT GetError() const { return m_hrError; }
    DWORD ExcepNum(int asConnectError = 0) const override;  // the HRESULT
    // "Stream error 0x%08X".
    const wchar_t *ExcepText() const override;

private:
    HRESULT m_hrError;
    mutable std::wstring m_text;
};

}  // namespace Korvex::Rpc
