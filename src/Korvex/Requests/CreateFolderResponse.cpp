#include "Requests/CreateFolderResponse.h"

namespace Korvex::Rpc {

CreateFolderResponse::CreateFolderResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
