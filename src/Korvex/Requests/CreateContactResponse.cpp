#include "Requests/CreateContactResponse.h"

namespace Korvex::Rpc {

CreateContactResponse::CreateContactResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
