// Asks for one section of the mailbox's metadata (the BES configuration keeps "kwc:besconfig").
// Posted to the bare SOAP path; the answer comes back as a plain Response whose a pairs
// (//mail:a) the caller reads.
#pragma once

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API GetMailboxMetadataRequest : public Request {
public:
    explicit GetMailboxMetadataRequest(const wchar_t *section);
};

}  // namespace Korvex::Rpc
