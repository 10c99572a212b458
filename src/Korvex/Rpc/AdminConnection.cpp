#include "Rpc/AdminConnection.h"

namespace Korvex::Rpc {

const wchar_t *const AdminConnection::pwszAdminSoapPath = L"/service/admin/soap/";

AdminConnection::AdminConnection(const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags,
                                 const wchar_t *proxyServer)
    : Connection(L"AdminConn", server, port, secure, proxyFlags, proxyServer, FALSE)
{
    _pwszSoapPath = pwszAdminSoapPath;
}

AdminConnection::AdminConnection(const AdminConnection &other) : Connection(other)
{
}

AdminConnection::~AdminConnection() = default;

Connection *AdminConnection::CloneConnection() const
{
    return new AdminConnection(*this);
}

}  // namespace Korvex::Rpc
