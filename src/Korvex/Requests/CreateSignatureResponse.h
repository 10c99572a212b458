// The answer to CreateSignatureRequest read as the signature the server made. The factory makes
// none (the answer comes back as a plain Response).
#pragma once

#include "Requests/SignatureResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API CreateSignatureResponse : public SignatureResponseBase {
public:
    explicit CreateSignatureResponse(IXMLDOMDocument2 *document);

    virtual int Consume(SignatureConsumer *consumer);
};

}  // namespace Korvex::Rpc
