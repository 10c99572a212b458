// The answer to SyncGalRequest; the entries are read by the GAL synchroniser.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class KVXRPC_API SyncGalResponse : public Response {
public:
    explicit SyncGalResponse(IXMLDOMDocument2 *document);

    // The answer's token as a new MAPI buffer (Mapi::Memory::FreeBuffer); null when there is none.
    wchar_t *SyncToken() const;
};

}  // namespace Korvex::Rpc
