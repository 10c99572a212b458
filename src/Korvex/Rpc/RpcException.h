// The root of what the connection, the session and the call classes throw: transport failures,
// error pages of the proxy in front of the server, service faults, failed transfers. Thrown and
// caught by value or by reference; every class of the family can be copied.
//   catch (const RpcException &e) { log(e.ExcepType(), e.ExcepNum(), e.ExcepText()); }
#pragma once

#include <windows.h>

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API RpcException {
public:
    // WinHTTP's ERROR_WINHTTP_CANNOT_CONNECT: what every class reports unless it knows better.
    static constexpr DWORD kCannotConnect = 12029;

    RpcException() = default;
    // A copy builds its own type name when asked.
    RpcException(const RpcException &other);
    RpcException &operator=(const RpcException &other);
    virtual ~RpcException();

    // The error number; asConnectError asks classes that carry an HTTP status for 12029 instead.
    virtual DWORD ExcepNum(int asConnectError = 0) const;
    // Never null; empty unless a class says more.
    virtual const wchar_t *ExcepText() const;
    virtual BOOL IsSSLExcep() const;

    // The class's own name without its namespace, e.g. "MailServiceException_MUST_RESYNC".
    const wchar_t *ExcepType() const;

private:
    mutable std::wstring m_typeName;
};

}  // namespace Korvex::Rpc
