#include "Requests/GetWhiteBlackListRequest.h"

namespace Korvex::Rpc {

GetWhiteBlackListRequest::GetWhiteBlackListRequest() : WhiteBlackListRequestBase(L"GetWhiteBlackListRequest")
{
}

}  // namespace Korvex::Rpc
