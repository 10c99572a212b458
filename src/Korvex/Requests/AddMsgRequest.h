// Stores an uploaded message in a folder with its flags and tags; the server does not read it as
// an invitation. A message stored in Sent is filtered as sent mail unless it is a post or the
// caller says no.
#pragma once

#include "Convert/MessageFlags.h"
#include "Mapi/ItemTags.h"
#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API AddMsgRequest : public Request {
public:
    AddMsgRequest(const wchar_t *uploadToken, const wchar_t *date, long folderId, const Mail::TagIdList *ids,
                  const Mail::TagNameList *names, Mail::MessageFlags flags, int noTagIds, int noFilterSent);
};

}  // namespace Korvex::Rpc
