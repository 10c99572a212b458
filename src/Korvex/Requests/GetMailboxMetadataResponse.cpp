#include "Requests/GetMailboxMetadataResponse.h"

namespace Korvex::Rpc {

GetMailboxMetadataResponse::GetMailboxMetadataResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
