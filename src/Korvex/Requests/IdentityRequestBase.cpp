#include "Requests/IdentityRequestBase.h"

namespace Korvex::Rpc {

IdentityRequestBase::IdentityRequestBase() = default;

IdentityRequestBase::IdentityRequestBase(const wchar_t *callName) : Request(callName, 0)
{
}

}  // namespace Korvex::Rpc
