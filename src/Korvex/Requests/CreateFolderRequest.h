// Creates a folder under a parent, with the view of its item kind, its grants and its flags.
// fie: answer the folder of that name when it exists already; hashFlag writes f="#".
#pragma once

#include "Mapi/ACL.h"
#include "Mapi/MailItemType.h"
#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateFolderRequest : public Request {
public:
    CreateFolderRequest(const wchar_t *name, long parentId, Mail::MailItemType kind, const ACL *acl, int fie,
                        int hashFlag);

    // The view of the kind ("contact", "appointment", "task", "document"), null for others.
    static const wchar_t *ViewFor(Mail::MailItemType kind);
};

}  // namespace Korvex::Rpc
