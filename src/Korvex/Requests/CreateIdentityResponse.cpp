#include "Requests/CreateIdentityResponse.h"

namespace Korvex::Rpc {

CreateIdentityResponse::CreateIdentityResponse(IXMLDOMDocument2 *document) : IdentityResponseBase(document)
{
}

}  // namespace Korvex::Rpc
