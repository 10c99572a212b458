// The answer to GetSignaturesRequest: the account's signatures, handed to a SignatureConsumer.
#pragma once

#include "Requests/SignatureResponseBase.h"

namespace Korvex::Rpc {

class KVXRPC_API GetSignaturesResponse : public SignatureResponseBase {
public:
    explicit GetSignaturesResponse(IXMLDOMDocument2 *document);

    virtual int Consume(SignatureConsumer *consumer);
};

}  // namespace Korvex::Rpc
