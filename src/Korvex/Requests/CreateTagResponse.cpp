#include "Requests/CreateTagResponse.h"

namespace Korvex::Rpc {

CreateTagResponse::CreateTagResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
