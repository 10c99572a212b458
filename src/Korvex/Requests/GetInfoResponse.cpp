#include "Requests/GetInfoResponse.h"

namespace Korvex::Rpc {

GetInfoResponse::GetInfoResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
