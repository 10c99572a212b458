#include "Requests/ModifyWhiteBlackListResponse.h"

namespace Korvex::Rpc {

ModifyWhiteBlackListResponse::ModifyWhiteBlackListResponse(IXMLDOMDocument2 *document) : WhiteBlackListResponseBase(document)
{
}

}  // namespace Korvex::Rpc
