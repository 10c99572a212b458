// The answer to GetSignaturesRequest.
#pragma once

#include "Requests/SignatureResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetSignaturesResponse : public SignatureResponseBase {
public:
    explicit GetSignaturesResponse(IXMLDOMDocument2 *document);
};

}  // namespace Korvex::Rpc
