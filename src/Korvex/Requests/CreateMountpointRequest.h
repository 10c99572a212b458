// Mounts another user's shared folder into the mailbox: a link named name in folder 1 that points
// at the owner's folder rid, shown with the view.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateMountpointRequest : public Request {
public:
    CreateMountpointRequest(const wchar_t *name, const wchar_t *owner, const wchar_t *remoteId, const wchar_t *view);
};

}  // namespace Korvex::Rpc
