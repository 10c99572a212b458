#include "Requests/GetItemResponse.h"

namespace Korvex::Rpc {

GetItemResponse::GetItemResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
