#include "Requests/GetShareInfoResponse.h"

#include "Requests/AnswerNodes.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

GetShareInfoResponse::GetShareInfoResponse(IXMLDOMDocument2 *document) : Response(document)
{
    Util::ScopedInterface<IXMLDOMNodeList> shares;
    long count = 0;
    if (AnswerNodes::Select(GetDocument(), L"/soap:Envelope/soap:Body/account:GetShareInfoResponse/account:share",
                            shares.Out()) &&
        SUCCEEDED(shares->get_length(&count)) && count > 0) {
        m_nHasShares = 1;
    }
}

}  // namespace Korvex::Rpc
