#include "Rpc/AccountServiceException.h"

namespace Korvex::Rpc {

#define KVX_DEFINE_CODE(Code) KVX_RPC_FAULT_CODE_DEFINE(AccountServiceException, L"account.", Code)
KVX_ACCOUNT_FAULT_CODES(KVX_DEFINE_CODE)
#undef KVX_DEFINE_CODE

AccountServiceException::AccountServiceException(IXMLDOMDocument2 *document) : SoapFaultResponse(document)
{
}

AccountServiceException::~AccountServiceException() = default;

KVX_RPC_DEFINE_FAULT(AccountServiceException, AUTH_FAILED)
KVX_RPC_DEFINE_FAULT(AccountServiceException, CHANGE_PASSWORD)
KVX_RPC_DEFINE_FAULT(AccountServiceException, MAINTENANCE_MODE)
KVX_RPC_DEFINE_FAULT(AccountServiceException, TWO_FACTOR_AUTH_FAILED)
KVX_RPC_DEFINE_FAULT(AccountServiceException, TWO_FACTOR_SETUP_REQUIRED)

}  // namespace Korvex::Rpc
