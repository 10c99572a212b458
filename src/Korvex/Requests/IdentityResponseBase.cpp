#include "Requests/IdentityResponseBase.h"

namespace Korvex::Rpc {

IdentityResponseBase::IdentityResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int IdentityResponseBase::Consume(IdentityConsumer *, const wchar_t *)
{
    return 0;
}

}  // namespace Korvex::Rpc
