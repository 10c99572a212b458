// Stores an uploaded draft under its server id (0 for a new draft) with its tags. The store
// provider sets noTagIds for a draft outside the primary store.
#pragma once

#include "Mapi/ItemTags.h"
#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API SaveDraftRequest : public Request {
public:
    SaveDraftRequest(const wchar_t *uploadId, long messageId, int noTagIds, const Mail::TagIdList &ids,
                     const Mail::TagNameList &names);
};

}  // namespace Korvex::Rpc
