#include "Requests/CreateMountpointResponse.h"

namespace Korvex::Rpc {

CreateMountpointResponse::CreateMountpointResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
