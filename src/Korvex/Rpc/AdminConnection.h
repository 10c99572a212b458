// A connection to the server's administration SOAP path "/service/admin/soap/" (so the call name
// follows a second slash), always synchronous, owner label "AdminConn".
//   AdminConnection admin(L"mail.example.test", 7071, TRUE, 1, nullptr);
//   admin.SendRequestSynchronous(adminAuth, &answer, __FUNCTIONW__, __LINE__);  // .../soap//AuthRequest
#pragma once

#include "Rpc/Connection.h"

namespace Korvex::Rpc {

class KVXRPC_API AdminConnection : public Connection {
public:
    static const wchar_t *const pwszAdminSoapPath;

    AdminConnection(const wchar_t *server, unsigned port, BOOL secure, DWORD proxyFlags, const wchar_t *proxyServer);
    AdminConnection(const AdminConnection &other);
    ~AdminConnection() override;
    Connection *CloneConnection() const override;
};

}  // namespace Korvex::Rpc
