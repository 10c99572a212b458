// The faults whose codes begin "account.": the family to catch, its code constants
// (AccountServiceException::AUTH_FAILED == L"account.AUTH_FAILED") and the fault classes of the codes that
// callers tell apart by class.
#pragma once

#include "Rpc/FaultCodes.h"
#include "Rpc/SoapFaultResponse.h"

namespace Korvex::Rpc {

class KVXRPC_API AccountServiceException : public SoapFaultResponse {
public:
    KVX_ACCOUNT_FAULT_CODES(KVX_RPC_FAULT_CODE_MEMBER)

    explicit AccountServiceException(IXMLDOMDocument2 *document);
    ~AccountServiceException() override;
};

KVX_RPC_DECLARE_FAULT(AccountServiceException, AUTH_FAILED)
KVX_RPC_DECLARE_FAULT(AccountServiceException, CHANGE_PASSWORD)
KVX_RPC_DECLARE_FAULT(AccountServiceException, MAINTENANCE_MODE)
KVX_RPC_DECLARE_FAULT(AccountServiceException, TWO_FACTOR_AUTH_FAILED)
KVX_RPC_DECLARE_FAULT(AccountServiceException, TWO_FACTOR_SETUP_REQUIRED)

}  // namespace Korvex::Rpc
