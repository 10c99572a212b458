#include "Requests/SetMailboxMetadataResponse.h"

namespace Korvex::Rpc {

SetMailboxMetadataResponse::SetMailboxMetadataResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
