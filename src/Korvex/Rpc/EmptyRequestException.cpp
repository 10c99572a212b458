#include "Rpc/EmptyRequestException.h"

namespace Korvex::Rpc {

const wchar_t *const EmptyRequestException::pTEmptyRequest = L"The request has no call to send.";

DWORD EmptyRequestException::ExcepNum(int) const
{
    return static_cast<DWORD>(E_INVALIDARG);
}

const wchar_t *EmptyRequestException::ExcepText() const
{
    return pTEmptyRequest;
}

}  // namespace Korvex::Rpc
