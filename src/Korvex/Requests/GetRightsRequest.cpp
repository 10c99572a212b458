#include "Requests/GetRightsRequest.h"

namespace Korvex::Rpc {

GetRightsRequest::GetRightsRequest() : RightsRequestBase(L"GetRightsRequest")
{
}

}  // namespace Korvex::Rpc
