#include "Requests/DeleteIdentityRequest.h"

namespace Korvex::Rpc {

DeleteIdentityRequest::DeleteIdentityRequest(const wchar_t *nameOrId, int byName)
    : IdentityRequestBase(L"DeleteIdentityRequest", nullptr, nameOrId, byName)
{
}

}  // namespace Korvex::Rpc
