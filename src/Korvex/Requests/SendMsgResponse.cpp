/*
 * Passes the answer document to Response and adds nothing of its own.
 */
#include "Requests/SendMsgResponse.h"

namespace Korvex::Rpc {

SendMsgResponse::SendMsgResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
