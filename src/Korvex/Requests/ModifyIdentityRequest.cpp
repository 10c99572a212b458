#include "Requests/ModifyIdentityRequest.h"

namespace Korvex::Rpc {

ModifyIdentityRequest::ModifyIdentityRequest(IdentityProvider *provider, const wchar_t *nameOrId, int byName)
    : IdentityRequestBase(L"ModifyIdentityRequest", provider, nameOrId, byName)
{
}

}  // namespace Korvex::Rpc
