/*
 * Passes the answer to Response and reads nothing from it itself.
 */
#include "Requests/SearchGalResponse.h"

namespace Korvex::Rpc {

SearchGalResponse::SearchGalResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
