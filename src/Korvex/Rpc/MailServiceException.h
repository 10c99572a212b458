// The faults whose codes begin "mail.": the family to catch, its code constants
// (MailServiceException::MAINTENANCE == L"mail.MAINTENANCE") and the fault classes of the codes that
// callers tell apart by class.
#pragma once

#include "Rpc/FaultCodes.h"
#include "Rpc/SoapFaultResponse.h"

namespace Korvex::Rpc {

class KVXRPC_API MailServiceException : public SoapFaultResponse {
public:
    KVX_MAIL_FAULT_CODES(KVX_RPC_FAULT_CODE_MEMBER)

    explicit MailServiceException(IXMLDOMDocument2 *document);
    ~MailServiceException() override;

    // The code says the item (message, contact, appointment, task, note, folder or tag) is gone
    // from the server; letter case aside.
    static bool IsDeletedOnServer(const wchar_t *code);
};

KVX_RPC_DECLARE_FAULT(MailServiceException, MAINTENANCE)
KVX_RPC_DECLARE_FAULT(MailServiceException, MUST_BE_ORGANIZER)
KVX_RPC_DECLARE_FAULT(MailServiceException, ICALENDAR_PARSE_ERROR)
KVX_RPC_DECLARE_FAULT(MailServiceException, UPLOAD_REJECTED)
KVX_RPC_DECLARE_FAULT(MailServiceException, ALREADY_EXISTS)
KVX_RPC_DECLARE_FAULT(MailServiceException, MUST_RESYNC)

}  // namespace Korvex::Rpc
