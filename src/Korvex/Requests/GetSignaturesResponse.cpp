#include "Requests/GetSignaturesResponse.h"

namespace Korvex::Rpc {

GetSignaturesResponse::GetSignaturesResponse(IXMLDOMDocument2 *document) : SignatureResponseBase(document)
{
}

}  // namespace Korvex::Rpc
