#include "Requests/ActionResponse.h"

namespace Korvex::Rpc {

ActionResponse::ActionResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
