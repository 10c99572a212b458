#include "Rpc/MailboxUnreachableException.h"

namespace Korvex::Rpc {

const wchar_t *const MailboxUnreachableException::pTERROR_WINHTTP_CANNOT_CONNECT = L"Unable to connect.";

DWORD MailboxUnreachableException::ExcepNum(int) const
{
    return kCannotConnect;
}

const wchar_t *MailboxUnreachableException::ExcepText() const
{
    return pTERROR_WINHTTP_CANNOT_CONNECT;
}

}  // namespace Korvex::Rpc
