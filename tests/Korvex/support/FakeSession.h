// A session double for connection tests: a server, a port, a token and the no-session flag, and
// how often the token was asked for. Binding it as the global profile's session is scoped.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "Rpc/ConnectionSession.h"
#include "Rpc/WinHttpException.h"

namespace Korvex::Test {

class FakeSession : public Rpc::ConnectionSession {
public:
    FakeSession(std::wstring server, unsigned port, std::wstring token, BOOL noSession = FALSE)
        : m_server(std::move(server)), m_port(port), m_token(std::move(token)), m_bNoSession(noSession)
    {
    }

    const wchar_t *Server() override { return m_server.c_str(); }
    unsigned Port() override { return m_port; }
    const wchar_t *AuthToken() override
    {
        ++m_tokenAsked;
        if (m_token.empty()) {
            throw Rpc::WinHttpException(ERROR_WINHTTP_CANNOT_CONNECT, FALSE);
        }
        return m_token.c_str();
    }
    BOOL SetNoSession() override { return m_bNoSession; }

    int TokenAsked() const { return m_tokenAsked; }

private:
    std::wstring m_server;
    unsigned m_port;
    std::wstring m_token;
    BOOL m_bNoSession;
    int m_tokenAsked = 0;
};

// While it lives, the fake is the global profile's session.
class GlobalSessionScope {
public:
    explicit GlobalSessionScope(FakeSession *session)
    {
        s_session = session;
        m_previous = Rpc::ConnectionSession::SetGlobalResolver([]() -> Rpc::ConnectionSession * { return s_session; });
    }
    ~GlobalSessionScope()
    {
        Rpc::ConnectionSession::SetGlobalResolver(m_previous);
        s_session = nullptr;
    }
    GlobalSessionScope(const GlobalSessionScope &) = delete;
    GlobalSessionScope &operator=(const GlobalSessionScope &) = delete;

private:
    static inline FakeSession *s_session = nullptr;
    Rpc::ConnectionSession::Resolver m_previous = nullptr;
};

}  // namespace Korvex::Test
