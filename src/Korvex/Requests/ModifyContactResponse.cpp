#include "Requests/ModifyContactResponse.h"

namespace Korvex::Rpc {

ModifyContactResponse::ModifyContactResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
