#include "Requests/GetIdentitiesRequest.h"

namespace Korvex::Rpc {

GetIdentitiesRequest::GetIdentitiesRequest() : IdentityRequestBase(L"GetIdentitiesRequest")
{
}

}  // namespace Korvex::Rpc
