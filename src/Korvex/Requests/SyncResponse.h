// The answer to SyncRequest (the sync engine also builds it over its own documents); the
// changes themselves are read by the sync engine's streaming handlers.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SyncResponse : public Response {
public:
    explicit SyncResponse(IXMLDOMDocument2 *document);

    // The answer's token as a new MAPI buffer (Mapi::Memory::FreeBuffer); null when there is none.
    wchar_t *SyncToken() const;
};

}  // namespace Korvex::Rpc
