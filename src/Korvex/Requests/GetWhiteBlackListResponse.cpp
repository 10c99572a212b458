#include "Requests/GetWhiteBlackListResponse.h"

namespace Korvex::Rpc {

GetWhiteBlackListResponse::GetWhiteBlackListResponse(IXMLDOMDocument2 *document) : WhiteBlackListResponseBase(document)
{
}

}  // namespace Korvex::Rpc
