#include "Requests/GetRightsResponse.h"

namespace Korvex::Rpc {

GetRightsResponse::GetRightsResponse(IXMLDOMDocument2 *document) : RightsResponseBase(document)
{
}

}  // namespace Korvex::Rpc
