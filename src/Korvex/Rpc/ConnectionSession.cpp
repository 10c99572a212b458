#include "Rpc/ConnectionSession.h"

#include <atomic>

namespace Korvex::Rpc {

namespace {

std::atomic<ConnectionSession::Resolver> g_resolver{nullptr};

}  // namespace

ConnectionSession::~ConnectionSession() = default;

ConnectionSession *ConnectionSession::Global()
{
    Resolver resolver = g_resolver.load();
    return resolver ? resolver() : nullptr;
}

ConnectionSession::Resolver ConnectionSession::SetGlobalResolver(Resolver resolver)
{
    return g_resolver.exchange(resolver);
}

bool ConnectionSession::Serves(const wchar_t *server)
{
    const wchar_t *own = Server();
    return own && server && CompareStringOrdinal(own, -1, server, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace Korvex::Rpc
