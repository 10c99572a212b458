// The answer to GetIdentitiesRequest: its identities, handed to an IdentityConsumer.
#pragma once

#include "Requests/IdentityResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetIdentitiesResponse : public IdentityResponseBase {
public:
    explicit GetIdentitiesResponse(IXMLDOMDocument2 *document);

    virtual int Consume(IdentityConsumer *consumer);

protected:
    using IdentityResponseBase::Consume;
};

}  // namespace Korvex::Rpc
