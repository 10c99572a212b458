#include "Requests/CreateIdentityResponse.h"

namespace Korvex::Rpc {

CreateIdentityResponse::CreateIdentityResponse(IXMLDOMDocument2 *document) : IdentityResponseBase(document)
{
}

int CreateIdentityResponse::Consume(IdentityConsumer *consumer)
{
    return IdentityResponseBase::Consume(consumer, L"CreateIdentityResponse");
}

}  // namespace Korvex::Rpc
