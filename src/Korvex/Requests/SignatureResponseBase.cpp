#include "Requests/SignatureResponseBase.h"

namespace Korvex::Rpc {

SignatureResponseBase::SignatureResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int SignatureResponseBase::ConsumeSignatures(SignatureConsumer *, const wchar_t *)
{
    return 0;
}

}  // namespace Korvex::Rpc
