#include "Requests/SaveDocumentResponse.h"

namespace Korvex::Rpc {

SaveDocumentResponse::SaveDocumentResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
