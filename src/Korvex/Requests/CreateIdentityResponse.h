// The answer to CreateIdentityRequest: its identities, handed to an IdentityConsumer.
#pragma once

#include "Requests/IdentityResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateIdentityResponse : public IdentityResponseBase {
public:
    explicit CreateIdentityResponse(IXMLDOMDocument2 *document);

    virtual int Consume(IdentityConsumer *consumer);

protected:
    using IdentityResponseBase::Consume;
};

}  // namespace Korvex::Rpc
