#include "Requests/GetPrefsResponse.h"

namespace Korvex::Rpc {

GetPrefsResponse::GetPrefsResponse(IXMLDOMDocument2 *document) : Response(document)
{
}

}  // namespace Korvex::Rpc
