// The answer to GrantRightsRequest: the account's grants, handed to a RightsConsumer.
#pragma once

#include "Requests/RightsResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GrantRightsResponse : public RightsResponseBase {
public:
    explicit GrantRightsResponse(IXMLDOMDocument2 *document);

    virtual int Consume(RightsConsumer *consumer);
};

}  // namespace Korvex::Rpc
