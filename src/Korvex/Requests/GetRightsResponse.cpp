#include "Requests/GetRightsResponse.h"

namespace Korvex::Rpc {

GetRightsResponse::GetRightsResponse(IXMLDOMDocument2 *document) : RightsResponseBase(document)
{
}

int GetRightsResponse::Consume(RightsConsumer *consumer)
{
    return ConsumeAces(consumer, L"GetRightsResponse");
}

}  // namespace Korvex::Rpc
