#include "Requests/RevokeRightsResponse.h"

namespace Korvex::Rpc {

RevokeRightsResponse::RevokeRightsResponse(IXMLDOMDocument2 *document) : RightsResponseBase(document)
{
}

}  // namespace Korvex::Rpc
