// The base of the answers that hand their signatures to a SignatureConsumer:
// GetSignaturesResponse and CreateSignatureResponse.
#pragma once

#include "Rpc/Response.h"

namespace Korvex::Rpc {

class SignatureConsumer;

class KVXRPC_API SignatureResponseBase : public Response {
public:
    explicit SignatureResponseBase(IXMLDOMDocument2 *document);

protected:
    // The signatures of the answer element answerName: each with a name whose first child has a
    // type goes to the consumer with that child's text; later children are not read. 1 when every
    // signature was walked, 0 for a null consumer, a failed selection or a node that cannot be
    // read (what was handed over before stays delivered).
    virtual int ConsumeSignatures(SignatureConsumer *consumer, const wchar_t *answerName);
};

}  // namespace Korvex::Rpc
