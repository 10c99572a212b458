// The base of the answers that hand their grants to a RightsConsumer:
// GetRightsResponse, GrantRightsResponse and RevokeRightsResponse.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class RightsConsumer;

class KVXRPC_API RightsResponseBase : public Response {
public:
    explicit RightsResponseBase(IXMLDOMDocument2 *document);

protected:
    // The walk over the children of the answer element answerName, shared by the family: 1 when
    // every element was handed over, 0 for a null consumer or a failed walk. This base hands
    // nothing over and answers 0; the family's answers bring their walk.
    virtual int ConsumeAces(RightsConsumer *consumer, const wchar_t *answerName);
};

}  // namespace Korvex::Rpc
