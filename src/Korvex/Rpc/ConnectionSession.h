// What a connection needs of the user session it belongs to: the server the session signs in to,
// its port, its authentication token and its no-session flag. The session implements this; a
// connection is bound to one with Connection::SetSession. A connection bound to none may use the
// session of the global profile, but only for that session's own server, so that a token never
// goes to another host.
//   class UserSession : public ConnectionSession { ... };
//   ConnectionSession::SetGlobalResolver([]() -> ConnectionSession * { return UserSession::GetInstance(); });
#pragma once

#include <windows.h>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API ConnectionSession {
public:
    using Resolver = ConnectionSession *(*)();

    virtual ~ConnectionSession();

    // The host name the session signs in to; never null.
    virtual const wchar_t *Server() = 0;
    // The port the session's connections use; 0 leaves a connection's own port.
    virtual unsigned Port() = 0;
    // The token, signing in first when there is none. Throws WinHttpException 12029 when no
    // token results; the text stays valid until the session's token changes.
    virtual const wchar_t *AuthToken() = 0;
    // TRUE when requests should ask the server not to keep a session for them.
    virtual BOOL SetNoSession() = 0;

    // The global profile's session, or null (always null until a resolver is set).
    static ConnectionSession *Global();
    // Returns the resolver set before.
    static Resolver SetGlobalResolver(Resolver resolver);
    // The session serves that host (names compared without regard to case).
    bool Serves(const wchar_t *server);
};

}  // namespace Korvex::Rpc
