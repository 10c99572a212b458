// The answer to CreateTagRequest: the new tag's id.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateTagResponse : public Response {
public:
    explicit CreateTagResponse(IXMLDOMDocument2 *document);

    // 0 when the answer lacks it or it is not a number.
    long Id() const { return m_lId; }

private:
    long m_lId = 0;
};

}  // namespace Korvex::Rpc
