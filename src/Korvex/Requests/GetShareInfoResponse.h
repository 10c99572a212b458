// The answer to GetShareInfoRequest: whether it lists a share.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API GetShareInfoResponse : public Response {
public:
    explicit GetShareInfoResponse(IXMLDOMDocument2 *document);

    // 1 when the answer lists at least one share, else 0.
    int HasShares() const { return m_nHasShares; }

private:
    int m_nHasShares = 0;
};

}  // namespace Korvex::Rpc
