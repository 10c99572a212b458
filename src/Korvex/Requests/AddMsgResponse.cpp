#include "Requests/AddMsgResponse.h"

namespace Korvex::Rpc {

AddMsgResponse::AddMsgResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
