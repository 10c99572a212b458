/*
 * Delegates to RightsResponseBase, naming the answer element whose ace children are walked for the
 * consumer.
 */
#include "Requests/RevokeRightsResponse.h"

namespace Korvex::Rpc {

RevokeRightsResponse::RevokeRightsResponse(IXMLDOMDocument2 *document) : RightsResponseBase(document)
{
}

int RevokeRightsResponse::Consume(RightsConsumer *consumer)
{
    return ConsumeAces(consumer, L"RevokeRightsResponse");
}

}  // namespace Korvex::Rpc
