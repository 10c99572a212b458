#include "Requests/GetShareInfoResponse.h"

namespace Korvex::Rpc {

GetShareInfoResponse::GetShareInfoResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
