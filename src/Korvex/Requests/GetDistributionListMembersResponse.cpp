#include "Requests/GetDistributionListMembersResponse.h"

namespace Korvex::Rpc {

GetDistributionListMembersResponse::GetDistributionListMembersResponse(IXMLDOMDocument2 *document)
    : Response(document)
{
}

}  // namespace Korvex::Rpc
