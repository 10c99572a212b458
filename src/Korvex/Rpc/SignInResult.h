// The result a failed sign-in is reported with: one for each cause the user can act on, so that
// the service configuration, the sync and the client can say what happened
// (Korvex::Util::SignInErrorText gives the words).
//   catch (const RpcException &e) { m_hrSignIn = SignInResult(e, m_bSecure); }
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

class RpcException;

// MAPI_E_LOGON_FAILED for a refused account or password; HRESULT_FROM_WIN32 of the WinHTTP code
// for a host not found, a refused connection and a time-out; CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED
// or CERT_E_CN_NO_MATCH for a certificate fault; HRESULT_FROM_WIN32(12157) for a secure request
// answered without TLS (the connection's kind does not match the server's); MAPI_E_NETWORK_ERROR
// else.
KVXRPC_API HRESULT SignInResult(const RpcException &failure, BOOL secure);

// The result for a plain connection whose port turned out to speak TLS: the connection's kind does
// not match the server's.
constexpr HRESULT kPlainToSecurePort = HRESULT_FROM_WIN32(12152);

// Whether a plain request's failure may be a secure port's answer: the exchange broke off or was
// not HTTP (ERROR_WINHTTP_CONNECTION_ERROR, _INVALID_SERVER_RESPONSE).
KVXRPC_API bool MayBeSecurePort(const RpcException &failure);

}  // namespace Korvex::Rpc
