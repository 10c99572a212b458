#include "Requests/GrantRightsResponse.h"

namespace Korvex::Rpc {

GrantRightsResponse::GrantRightsResponse(IXMLDOMDocument2 *document) : RightsResponseBase(document)
{
}

int GrantRightsResponse::Consume(RightsConsumer *consumer)
{
    return ConsumeAces(consumer, L"GrantRightsResponse");
}

}  // namespace Korvex::Rpc
