// The answer to SaveDraftRequest: the stored draft's id, the leading number of the id of the
// answer's m; 0 when the answer has none.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SaveDraftResponse : public Response {
public:
    explicit SaveDraftResponse(IXMLDOMDocument2 *document);

    long Id() const { return m_lId; }

private:
    long m_lId = 0;
};

}  // namespace Korvex::Rpc
