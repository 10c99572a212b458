// The answer to AddMsgRequest: the stored message's id.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API AddMsgResponse : public Response {
public:
    explicit AddMsgResponse(IXMLDOMDocument2 *document);

    // 0 when the answer lacks it or it is not a number.
    long Id() const { return m_lId; }

private:
    long m_lId = 0;
};

}  // namespace Korvex::Rpc
