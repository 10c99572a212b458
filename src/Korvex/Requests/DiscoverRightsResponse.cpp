#include "Requests/DiscoverRightsResponse.h"

namespace Korvex::Rpc {

DiscoverRightsResponse::DiscoverRightsResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
