#include "Requests/GrantRightsResponse.h"

namespace Korvex::Rpc {

GrantRightsResponse::GrantRightsResponse(IXMLDOMDocument2 *document) : RightsResponseBase(document)
{
}

}  // namespace Korvex::Rpc
