// The base of the answers that hand their identities to a IdentityConsumer:
// GetIdentitiesResponse and CreateIdentityResponse.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class IdentityConsumer;

class KVXRPC_API IdentityResponseBase : public Response {
public:
    explicit IdentityResponseBase(IXMLDOMDocument2 *document);

protected:
    // The walk over the children of the answer element answerName, shared by the family: 1 when
    // every element was handed over, 0 for a null consumer or a failed walk. This base hands
    // nothing over and answers 0; the family's answers bring their walk.
    virtual int Consume(IdentityConsumer *consumer, const wchar_t *answerName);
};

}  // namespace Korvex::Rpc
