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
    // The ace elements of the answer element answerName: each that carries right, gt, d and kvd,
    // with right "sendOnBehalfOf" in any case, goes to the consumer as (d, kvd, gt); the others
    // are skipped. 1 when every ace was walked, 0 for a null consumer, a failed selection or a
    // node that cannot be read (what was handed over before stays delivered).
    virtual int ConsumeAces(RightsConsumer *consumer, const wchar_t *answerName);
};

}  // namespace Korvex::Rpc
