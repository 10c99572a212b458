#include "Requests/RightsResponseBase.h"

namespace Korvex::Rpc {

RightsResponseBase::RightsResponseBase(IXMLDOMDocument2 *document) : Response(document)
{
}

int RightsResponseBase::ConsumeAces(RightsConsumer *, const wchar_t *)
{
    return 0;
}

}  // namespace Korvex::Rpc
