/*
 * Hands the call name and the grantee arrays to RightsRequestBase, which writes the ace elements.
 */
#include "Requests/RevokeRightsRequest.h"

namespace Korvex::Rpc {

RevokeRightsRequest::RevokeRightsRequest(const wchar_t *const *grantees, const wchar_t *const *granteeTypes,
                                     unsigned count, int byName)
    : RightsRequestBase(L"RevokeRightsRequest", grantees, granteeTypes, count, byName)
{
}

}  // namespace Korvex::Rpc
