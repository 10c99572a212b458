#include "Rpc/MailServiceException.h"

#include <cwchar>

namespace Korvex::Rpc {

#define KVX_DEFINE_CODE(Code) KVX_RPC_FAULT_CODE_DEFINE(MailServiceException, L"mail.", Code)
KVX_MAIL_FAULT_CODES(KVX_DEFINE_CODE)
#undef KVX_DEFINE_CODE

MailServiceException::MailServiceException(IXMLDOMDocument2 *document) : SoapFaultResponse(document)
{
}

MailServiceException::~MailServiceException() = default;

bool MailServiceException::IsDeletedOnServer(const wchar_t *code)
{
    if (!code || !*code) {
        return false;
    }
    for (const wchar_t *deleted : {NO_SUCH_APPT, NO_SUCH_CONTACT, NO_SUCH_MSG, NO_SUCH_FOLDER, NO_SUCH_TASK, NO_SUCH_TAG,
                                   NO_SUCH_ITEM, NO_SUCH_NOTE}) {
        if (_wcsicmp(code, deleted) == 0) {
            return true;
        }
    }
    return false;
}

KVX_RPC_DEFINE_FAULT(MailServiceException, MAINTENANCE)
KVX_RPC_DEFINE_FAULT(MailServiceException, MUST_BE_ORGANIZER)
KVX_RPC_DEFINE_FAULT(MailServiceException, ICALENDAR_PARSE_ERROR)
KVX_RPC_DEFINE_FAULT(MailServiceException, UPLOAD_REJECTED)
KVX_RPC_DEFINE_FAULT(MailServiceException, ALREADY_EXISTS)
KVX_RPC_DEFINE_FAULT(MailServiceException, MUST_RESYNC)

}  // namespace Korvex::Rpc
