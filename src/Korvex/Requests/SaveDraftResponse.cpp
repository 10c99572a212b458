#include "Requests/SaveDraftResponse.h"

namespace Korvex::Rpc {

SaveDraftResponse::SaveDraftResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
