#include "Requests/GetAccountInfoResponse.h"

namespace Korvex::Rpc {

GetAccountInfoResponse::GetAccountInfoResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
