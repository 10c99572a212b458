// Closes a waitset; the answer is a plain Response.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API DestroyWaitSetRequest : public Request {
public:
    DestroyWaitSetRequest(const wchar_t *waitSetId, int admin);

    int Admin() const { return m_bAdmin; }

private:
    int m_bAdmin = 0;
};

}  // namespace Korvex::Rpc
