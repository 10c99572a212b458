#include "Requests/GetSignaturesResponse.h"

namespace Korvex::Rpc {

GetSignaturesResponse::GetSignaturesResponse(IXMLDOMDocument2 *document) : SignatureResponseBase(document)
{
}

int GetSignaturesResponse::Consume(SignatureConsumer *consumer)
{
    return ConsumeSignatures(consumer, L"GetSignaturesResponse");
}

}  // namespace Korvex::Rpc
