#include "Requests/CreateTagResponse.h"

#include "Requests/AnswerValues.h"

namespace Korvex::Rpc {

CreateTagResponse::CreateTagResponse(IXMLDOMDocument2 *document)
    : Response(document), m_lId(AnswerValues::Long(document, L"/soap:Envelope/soap:Body/mail:CreateTagResponse/mail:tag", L"id", 0))
{
}

}  // namespace Korvex::Rpc
