#include "Requests/SyncResponse.h"

namespace Korvex::Rpc {

SyncResponse::SyncResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
