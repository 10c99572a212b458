#include "Requests/CreateIdentityRequest.h"

namespace Korvex::Rpc {

CreateIdentityRequest::CreateIdentityRequest(IdentityProvider *provider, const wchar_t *name)
    : IdentityRequestBase(L"CreateIdentityRequest", provider, name, 1)
{
}

}  // namespace Korvex::Rpc
