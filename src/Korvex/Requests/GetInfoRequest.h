// The account's information: its id, names, attributes, preferences and mailbox size, limited to
// the comma-separated sections when they are given ("props,attrs,mbox,prefs").
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetInfoRequest : public Request {
public:
    // Null sections write no sections attribute; an empty text writes an empty one.
    explicit GetInfoRequest(const wchar_t *sections = nullptr);
};

}  // namespace Korvex::Rpc
