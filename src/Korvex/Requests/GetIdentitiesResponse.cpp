#include "Requests/GetIdentitiesResponse.h"

namespace Korvex::Rpc {

GetIdentitiesResponse::GetIdentitiesResponse(IXMLDOMDocument2 *document) : IdentityResponseBase(document)
{
}

int GetIdentitiesResponse::Consume(IdentityConsumer *consumer)
{
    return IdentityResponseBase::Consume(consumer, L"GetIdentitiesResponse");
}

}  // namespace Korvex::Rpc
