// Opens a waitset: a server-side set of accounts whose changes a WaitSetRequest waits for. The
// answer (a plain Response) carries the set's id in waitSet. The administrator form runs on the
// administrator connection.
//   CreateWaitSetRequest create(L"all", FALSE);
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateWaitSetRequest : public Request {
public:
    CreateWaitSetRequest(const wchar_t *defTypes, int admin);

    int Admin() const { return m_bAdmin; }

private:
    int m_bAdmin = 0;
};

}  // namespace Korvex::Rpc
