#include "Requests/RightsRequestBase.h"

namespace Korvex::Rpc {

RightsRequestBase::RightsRequestBase() = default;

RightsRequestBase::RightsRequestBase(const wchar_t *callName) : Request(callName, 0)
{
}

}  // namespace Korvex::Rpc
