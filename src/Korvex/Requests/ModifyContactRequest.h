// Changes a contact: with the replace flag its attributes and members become exactly those sent;
// without it the attributes sent are changed and the two certificate lists are replaced by the
// values sent (none when none are sent).
#pragma once

#include "Mapi/ItemTags.h"
#include "Rpc/Request.h"

namespace Korvex::Mail {
class ContactAttributes;
class ContactGroupMembers;
}  // namespace Korvex::Mail

namespace Korvex::Rpc {

class AttachmentDetails;

class KVXRPC_API ModifyContactRequest : public Request {
public:
    static const wchar_t *const A_userCertificate;       // "userCertificate"
    static const wchar_t *const A_userSMIMECertificate;  // "userSMIMECertificate"

    ModifyContactRequest(int replace, int force, long contactId, const Mail::ContactAttributes &attributes,
                         const Mail::ContactGroupMembers &members, const AttachmentDetails *photo,
                         const Mail::TagNameList &names);
};

}  // namespace Korvex::Rpc
