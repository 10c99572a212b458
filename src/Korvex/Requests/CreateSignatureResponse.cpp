#include "Requests/CreateSignatureResponse.h"

namespace Korvex::Rpc {

CreateSignatureResponse::CreateSignatureResponse(IXMLDOMDocument2 *document) : SignatureResponseBase(document)
{
}

int CreateSignatureResponse::Consume(SignatureConsumer *consumer)
{
    return ConsumeSignatures(consumer, L"CreateSignatureResponse");
}

}  // namespace Korvex::Rpc
