#include "Requests/GetIdentitiesResponse.h"

namespace Korvex::Rpc {

GetIdentitiesResponse::GetIdentitiesResponse(IXMLDOMDocument2 *document) : IdentityResponseBase(document)
{
}

}  // namespace Korvex::Rpc
