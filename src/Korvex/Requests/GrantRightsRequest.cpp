#include "Requests/GrantRightsRequest.h"

namespace Korvex::Rpc {

GrantRightsRequest::GrantRightsRequest(const wchar_t *const *grantees, const wchar_t *const *granteeTypes,
                                     unsigned count, int byName)
    : RightsRequestBase(L"GrantRightsRequest", grantees, granteeTypes, count, byName)
{
}

}  // namespace Korvex::Rpc
