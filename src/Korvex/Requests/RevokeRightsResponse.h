// The answer to RevokeRightsRequest: the account's grants, handed to a RightsConsumer.
#pragma once

#include "Requests/RightsResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API RevokeRightsResponse : public RightsResponseBase {
public:
    explicit RevokeRightsResponse(IXMLDOMDocument2 *document);

    virtual int Consume(RightsConsumer *consumer);
};

}  // namespace Korvex::Rpc
