// The faults whose codes begin "service.": the family to catch, its code constants
// (ServiceException::UNKNOWN_DOCUMENT == L"service.UNKNOWN_DOCUMENT") and the fault classes of the codes that
// callers tell apart by class.
#pragma once

#include "Rpc/FaultCodes.h"
#include "Rpc/SoapFaultResponse.h"

namespace Korvex::Rpc {

class KVXRPC_API ServiceException : public SoapFaultResponse {
public:
    KVX_SERVICE_FAULT_CODES(KVX_RPC_FAULT_CODE_MEMBER)

    explicit ServiceException(IXMLDOMDocument2 *document);
    ~ServiceException() override;
};

KVX_RPC_DECLARE_FAULT(ServiceException, UNKNOWN_DOCUMENT)
KVX_RPC_DECLARE_FAULT(ServiceException, AUTH_REQUIRED)
KVX_RPC_DECLARE_FAULT(ServiceException, AUTH_EXPIRED)
KVX_RPC_DECLARE_FAULT(ServiceException, INVALID_REQUEST)
KVX_RPC_DECLARE_FAULT(ServiceException, PERM_DENIED)

}  // namespace Korvex::Rpc
