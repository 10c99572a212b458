#include "Rpc/MailServiceException.h"

namespace Korvex::Rpc {

#define KVX_DEFINE_CODE(Code) KVX_RPC_FAULT_CODE_DEFINE(MailServiceException, L"mail.", Code)
KVX_MAIL_FAULT_CODES(KVX_DEFINE_CODE)
#undef KVX_DEFINE_CODE

MailServiceException::MailServiceException(IXMLDOMDocument2 *document) : SoapFaultResponse(document)
{
}

MailServiceException::~MailServiceException() = default;

KVX_RPC_DEFINE_FAULT(MailServiceException, MAINTENANCE)
KVX_RPC_DEFINE_FAULT(MailServiceException, MUST_BE_ORGANIZER)
KVX_RPC_DEFINE_FAULT(MailServiceException, ICALENDAR_PARSE_ERROR)
KVX_RPC_DEFINE_FAULT(MailServiceException, UPLOAD_REJECTED)
KVX_RPC_DEFINE_FAULT(MailServiceException, ALREADY_EXISTS)
KVX_RPC_DEFINE_FAULT(MailServiceException, MUST_RESYNC)

}  // namespace Korvex::Rpc
