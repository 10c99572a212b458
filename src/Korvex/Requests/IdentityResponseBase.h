// The base of the answers that hand their identities to an IdentityConsumer:
// GetIdentitiesResponse and CreateIdentityResponse.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class IdentityConsumer;

class KVXRPC_API IdentityResponseBase : public Response {
public:
    explicit IdentityResponseBase(IXMLDOMDocument2 *document);

protected:
    // The walk over the identities of the answer element answerName: 1 when every one was handed
    // over, 0 for a null consumer, a failed selection or a node that cannot be read (what was
    // handed over before stays delivered).
    virtual int Consume(IdentityConsumer *consumer, const wchar_t *answerName);
};

}  // namespace Korvex::Rpc
