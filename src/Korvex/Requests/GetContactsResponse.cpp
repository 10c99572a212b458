#include "Requests/GetContactsResponse.h"

namespace Korvex::Rpc {

GetContactsResponse::GetContactsResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
