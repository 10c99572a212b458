#include "Requests/WhiteBlackListRequestBase.h"

namespace Korvex::Rpc {

WhiteBlackListRequestBase::WhiteBlackListRequestBase() = default;

WhiteBlackListRequestBase::WhiteBlackListRequestBase(const wchar_t *callName) : Request(callName, 0)
{
}

}  // namespace Korvex::Rpc
