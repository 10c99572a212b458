#include "Requests/SyncGalResponse.h"

namespace Korvex::Rpc {

SyncGalResponse::SyncGalResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
