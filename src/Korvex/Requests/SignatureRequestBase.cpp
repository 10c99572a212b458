#include "Requests/SignatureRequestBase.h"

namespace Korvex::Rpc {

SignatureRequestBase::SignatureRequestBase() = default;

SignatureRequestBase::SignatureRequestBase(const wchar_t *callName) : Request(callName, 0)
{
}

}  // namespace Korvex::Rpc
