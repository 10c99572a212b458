/*
 * Passes the answer document on to Response and adds nothing itself.
 */
#include "Requests/NoOpResponse.h"

namespace Korvex::Rpc {

NoOpResponse::NoOpResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
