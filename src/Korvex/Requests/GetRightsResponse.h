// The answer to GetRightsRequest: the account's grants, handed to a RightsConsumer.
#pragma once

#include "Requests/RightsResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetRightsResponse : public RightsResponseBase {
public:
    explicit GetRightsResponse(IXMLDOMDocument2 *document);

    virtual int Consume(RightsConsumer *consumer);
};

}  // namespace Korvex::Rpc
