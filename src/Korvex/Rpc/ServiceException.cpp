#include "Rpc/ServiceException.h"

namespace Korvex::Rpc {

#define KVX_DEFINE_CODE(Code) KVX_RPC_FAULT_CODE_DEFINE(ServiceException, L"service.", Code)
KVX_SERVICE_FAULT_CODES(KVX_DEFINE_CODE)
#undef KVX_DEFINE_CODE

ServiceException::ServiceException(IXMLDOMDocument2 *document) : SoapFaultResponse(document)
{
}

ServiceException::~ServiceException() = default;

KVX_RPC_DEFINE_FAULT(ServiceException, UNKNOWN_DOCUMENT)
KVX_RPC_DEFINE_FAULT(ServiceException, AUTH_REQUIRED)
KVX_RPC_DEFINE_FAULT(ServiceException, AUTH_EXPIRED)
KVX_RPC_DEFINE_FAULT(ServiceException, INVALID_REQUEST)
KVX_RPC_DEFINE_FAULT(ServiceException, PERM_DENIED)

}  // namespace Korvex::Rpc
