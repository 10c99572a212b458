// Creates a contact (or contact group) in a folder with its attributes, members, tags and photo.
#pragma once

#include "Mapi/ItemTags.h"
#include "Rpc/Request.h"

namespace Korvex::Mail {
class ContactAttributes;
class ContactGroupMembers;
}  // namespace Korvex::Mail

namespace Korvex::Rpc {

class AttachmentDetails;

class KVXRPC_API CreateContactRequest : public Request {
public:
    // Members are written only to a server of version 8 or later; photo may be null.
    CreateContactRequest(long folderId, const Mail::ContactAttributes &attributes,
                         const Mail::ContactGroupMembers &members, const AttachmentDetails *photo,
                         const Mail::TagIdList &ids, const Mail::TagNameList &names, int noTagIds);
};

}  // namespace Korvex::Rpc
